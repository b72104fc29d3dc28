#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Snapwell::EventStoreFiles {

// The whole file when it opens and holds at most `maxBytes`; nothing otherwise.
std::optional<QByteArray> readBounded(const QString& path, qint64 maxBytes);

// Replaces the file in one step (the old one stays when anything fails); the error text on failure.
// The folder must exist already.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes);

// Appends one line to an existing file in a single write, first ending a line a crash left unfinished
// so that the new line does not merge with it. False when the file could not be opened or written.
bool appendLine(const QString& path, const QByteArray& line);

// Moves a file or folder to the user's Trash; true only when it arrived there.
bool moveToTrash(const QString& path);

} // namespace Snapwell::EventStoreFiles
