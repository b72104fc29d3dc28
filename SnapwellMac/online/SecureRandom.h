#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace Snapwell::SecureRandom {

// `count` bytes of the system's secure random source; nothing when it failed (never a weaker source).
std::optional<QByteArray> bytes(int count);

// Unpadded base64url of `bytes`: "+" as "-", "/" as "_", no "=".
QString base64URL(const QByteArray& bytes);

// A public or share code: 16 secure random bytes as base64url (22 characters); nothing when the source
// failed.
std::optional<QString> makeCode();

// Tests put a failing source in place; an empty function restores the system's.
void setSourceForTesting(std::function<bool(unsigned char* out, int count)> source);

} // namespace Snapwell::SecureRandom
