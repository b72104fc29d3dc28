#pragma once

#include <QString>

#include <optional>

// File steps of a guest session that the engine does on the GUI thread: naming shots, and moving a
// finished file into the session's work folder in one step.
namespace Snapwell::SessionFiles {

// "capture-<index>.jpg" in `folder`.
QString shotFile(const QString& folder, qint64 index);

// Moves `from` onto `to`, replacing whatever is there. A reader of `to` sees the old file or the new
// one, never a part: across file systems the bytes are copied beside `to` first. The error's text, or
// nothing on success; `to` is unchanged on failure.
std::optional<QString> moveReplacing(const QString& from, const QString& to);

// Removes the ".build-…" folders that builds make in the data folder; a crash leaves them behind.
void removeBuildFolders(const QString& baseDir);

} // namespace Snapwell::SessionFiles
