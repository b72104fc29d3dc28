#pragma once

#include "Platform/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Snapwell::EventStoreFiles {

// The whole file when it is a regular file holding at most `maxBytes`; nothing otherwise. Files of the
// data folder are taken as they are: a symbolic link there is not read unless `links` says so.
std::optional<QByteArray> readBounded(const QString& path, qint64 maxBytes,
                                      Platform::Links links = Platform::Links::refuse);

// Replaces the file in one step (the old one stays when anything fails); the error text on failure.
// The folder must exist already.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes);

// Appends one line to an existing regular file in a single write; the error text on failure. A last line
// without its line feed gets one first, so that the two never join; nothing before it is read or
// changed. A write that fails takes back what it added.
std::optional<QString> appendLine(const QString& path, const QByteArray& line);

// True when something has the name, a symbolic link included (even one that leads nowhere).
bool hasEntry(const QString& path);

// Whether `path` is a symbolic link, which the store neither follows nor lists. A link is logged, once per
// path: the screens that list sessions poll.
bool isLink(const QString& path);
// True when `path` is a folder itself, not a symbolic link to one (a link is logged as above).
bool isOwnFolder(const QString& path);
// The same for a regular file.
bool isOwnFile(const QString& path);

// Moves a file or folder to the user's Trash; true only when it arrived there. The home Trash is made
// first when it is missing.
bool moveToTrash(const QString& path);

} // namespace Snapwell::EventStoreFiles
