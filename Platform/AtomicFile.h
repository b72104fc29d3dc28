#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace Platform {

// Writes the whole file beside its final place and renames it over the old one, so readers see
// either the old or the new content. Returns an error text when anything failed (the old file
// stays). `permissions`, when given, are set before the file takes its name.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           std::optional<QFileDevice::Permissions> permissions = {});

} // namespace Platform
