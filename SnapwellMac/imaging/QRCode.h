#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace Snapwell::QRCode {

// Byte-mode capacity of the largest code (version 40) at level M; more can never be encoded.
inline constexpr qint64 maxBytes = 2331;

// A QR code of the text's UTF-8 bytes (byte mode, error correction level M, the smallest version
// that holds them): black modules on white, each `scale` × `scale` pixels (the scale rounded to
// whole pixels, so module edges stay crisp), inside a quiet zone of 4 modules on every side,
// which readers need to find the code. Format_RGB32.
//
// Nothing for an empty text, a text longer than a QR code holds (2331 bytes at level M), a scale
// that rounds to less than one pixel or is not finite, or an image side beyond 8192 pixels.
// Safe on any thread.
std::optional<QImage> generate(const QString& text, double scale);

} // namespace Snapwell::QRCode
