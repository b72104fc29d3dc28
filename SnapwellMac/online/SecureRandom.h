#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Snapwell {

// `count` bytes from the kernel's secure random source; nothing when it cannot give them. Codes that
// guard a link or a sign-in are never made from anything weaker.
std::optional<QByteArray> secureRandomBytes(qsizetype count);

// Base64 with "-" and "_" for "+" and "/", without padding.
QString base64URL(const QByteArray& bytes);

} // namespace Snapwell
