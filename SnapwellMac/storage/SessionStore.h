#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Snapwell {

// The data folder and the live session's work area inside it: "tmp" where a session is built and
// "unsaved" for sessions whose archiving under their event failed.
class SessionStore {
public:
    // Moves one file or folder; returns an error text on failure, nothing on success.
    using Mover = std::function<std::optional<QString>(const QString& from, const QString& to)>;

    // "Snapwell" under the user's Pictures folder (home when there is none). The environment
    // variable "LUMABO_DATA_DIR", when set, names the data folder instead.
    static QString defaultBaseDir();

    // Creates the data folder and "tmp" (failures only show later). `mover` replaces the file
    // system's rename in tests.
    explicit SessionStore(QString baseDir, Mover mover = {});

    const QString& baseDir() const { return m_baseDir; }
    const QString& tmpDir() const { return m_tmpDir; }

    // "tmp/collage_print.jpg" when it exists.
    std::optional<QString> printURL() const;

    // Moves the work folder's entries (all but the "_print" files) into a new session folder inside
    // `into`, rolled back as a whole when one move fails. The folder is filled under a hidden staging
    // name (".staging-<identifier>") and then renamed in one step, so a listing of `into` shows the
    // session complete or not at all. Returns the session identifier.
    std::optional<QString> save(const QString& into);
    // save(into:) with "unsaved"; true when a session folder was made.
    bool setAsideTmp();
    // Deletes every entry of the work folder.
    void purgeTmp();
    // The work folder holds a guest's shots or result; print sheets alone are no session.
    bool holdsSession() const;
    // Staging folders that an interrupted save left in `parents`: their entries go back into the work
    // folder (for the caller to set aside); one whose entries cannot all go back is itself moved into
    // "unsaved". Run at start, before any session.
    void sweepStaging(const QStringList& parents);

    // "yyyyMMdd_HHmmss" in local time, whatever the user's locale.
    static QString timestamp(const QDateTime& date);
    // The "capture-<n>.jpg" files of a folder in shot order.
    static QStringList shotFiles(const QString& folder);

private:
    QString m_baseDir;
    QString m_tmpDir;
    Mover m_mover;
};

} // namespace Snapwell
