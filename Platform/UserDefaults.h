#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Platform {

// A typed key/value store of settings, one JSON file per domain ("<folder>/<domain>.json").
//
// Values keep their JSON type, so a key that is absent differs from one that holds false or 0, and a
// value of the wrong type reads the way the typed getters document. Every change is written through
// to disk atomically. Instances of one file share their state, so any thread may read and write.
class UserDefaults {
public:
    // The application's own domain, kept under the user's config folder.
    static std::shared_ptr<UserDefaults> standard();
    // Another domain beside the standard one (the legacy settings domain, for example).
    static std::shared_ptr<UserDefaults> domain(const QString& name);
    // A domain in a folder of the caller's choosing (tests, tools).
    static std::shared_ptr<UserDefaults> at(const QString& folder, const QString& name);

    // The folder that holds the standard domain's file.
    static QString configFolder();
    static QString standardDomainName();

    QString filePath() const;

    bool contains(const QString& key) const;
    // The stored value; undefined when absent.
    QJsonValue object(const QString& key) const;
    QStringList keys() const;

    // 0 when absent. Numbers are truncated, true/false give 1/0, numeric texts are parsed.
    qint64 integer(const QString& key) const;
    // false when absent. Numbers are true when not 0; texts "true"/"yes"/"1" (any case) are true.
    bool boolean(const QString& key) const;
    // 0 when absent or not a number (numeric texts are parsed).
    double number(const QString& key) const;
    // The text, or nothing when absent; numbers and Booleans read as their text.
    std::optional<QString> string(const QString& key) const;

    // Stores a value (undefined or null removes the key). Returns whether the file was written.
    bool set(const QString& key, const QJsonValue& value);
    bool remove(const QString& key);

    // Re-reads the file (for changes made by another process).
    void reload();

    struct Store;
    explicit UserDefaults(std::shared_ptr<Store> store);

private:
    std::shared_ptr<Store> m_store;
};

} // namespace Platform
