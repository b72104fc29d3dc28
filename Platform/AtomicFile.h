#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace Platform {

// Writes the whole file beside its final place and renames it over the old one, so readers see
// either the old or the new content. Returns an error text when anything failed (the old file
// stays). `permissions`, when given, are set before the file takes its name; otherwise a file that
// is replaced keeps its permissions. A symbolic link at `path` is itself replaced by the new file,
// never written through.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           std::optional<QFileDevice::Permissions> permissions = {});

} // namespace Platform
