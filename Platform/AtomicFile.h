#pragma once

#include "Platform/RegularFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

// Writes the whole file beside its final place and renames it over the old one, so readers see
// either the old or the new content. Returns an error text when anything failed (the old file
// stays). `permissions`, when given, are set before the file takes its name; otherwise a file that
// is replaced keeps its permissions. A symbolic link at `path` is itself replaced by the new file,
// never written through.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           std::optional<QFileDevice::Permissions> permissions = {});

// The name a file that could not be read is first kept under: "<path>.bad". When that name is taken (by
// a copy kept at an earlier start, or by anything else), the copy goes to the first free of
// "<path>.bad.2", "<path>.bad.3", …: no copy kept aside is ever replaced.
QString asidePath(const QString& path);

// Keeps a file that could not be read for inspection under a free aside name (above), so that the next
// write starts afresh without destroying it. The file is renamed, never opened or copied: a FIFO or a
// device under the name cannot block, and a huge file costs nothing. A symbolic link is moved itself.
// Returns an error text when it could not be moved; it is then where it was. `keptAs`, when given, is
// set to the name it now has.
std::optional<QString> moveAside(const QString& path, QString* keptAs = nullptr);

// The same for a file that was read, given what reading it gave. Bytes that were read are written aside
// from memory and the file stays in place until the next write replaces it, so what could be used of it
// is never lost, not even to a full disk; a file that was not read (a FIFO, a device, a link, one too
// large or one that failed) is moved aside.
std::optional<QString> keepAside(const QString& path, const FileRead& read, QString* keptAs = nullptr);

// Where a write that puts a whole file in place at `path` keeps it until it is complete: beside it, named
// "<path>.lumabo-tmp-" and six letters or digits, a form no person gives a file. Every write of the
// program that renames a finished file into place takes its temporary name from here, so that one
// sweep finds what any of them left behind.
QString temporaryPath(const QString& path);

// Whether `name` is what a write (above) leaves behind when the process is killed before it ends: a
// name, the marker and six letters or digits.
bool isWriteLeftover(const QString& name);

// Which leftovers a sweep removes.
struct LeftoverSweep {
    // Spares every file changed since: where writes may already run (this process's workers, another
    // process of ours), a leftover is only what has not changed for a while.
    std::optional<QDateTime> changedBefore{};
    // Only the leftovers of writes of these file names, in a folder where the program writes no others;
    // empty: of any file.
    QStringList files{};
};

// Removes from `folder` the leftovers (above) of killed writes: regular files of exactly that form
// only, never a link, a folder or any other name. Run before anything of the process writes into the
// folder, since a write under way has the same form, unless `sweep` spares recent files. Returns the
// names removed.
QStringList removeWriteLeftovers(const QString& folder, const LeftoverSweep& sweep = {});

} // namespace Platform
