/*
 * Turns an error's kind, status and text into the message that what() returns, while the
 * constructor keeps the three values for code that must tell errors apart.
 */
#include "online/DriveError.h"

namespace Snapwell {

namespace {

QString describe(DriveError::Kind kind, int status, const QString& text) {
    switch (kind) {
    case DriveError::Kind::badCallback:
        return text;
    case DriveError::Kind::http:
        // Status 404 with no text gives "Google answered 404". A longer text is cut to 200
        // characters here, yet text() still returns it whole.
        return QStringLiteral("Google answered ") + QString::number(status) +
               (text.isEmpty() ? QString() : QStringLiteral(": ") + text.left(200));
    case DriveError::Kind::notConfigured:
        return QStringLiteral("Google Drive is not set up in this installation.");
    case DriveError::Kind::notConnected:
        return QStringLiteral("No Google account is connected.");
    case DriveError::Kind::signedOut:
        return QStringLiteral("Google no longer accepts this booth's sign-in.");
    }
    return text;
}

} // namespace

DriveError::DriveError(Kind kind, int status, const QString& text)
    : std::runtime_error(describe(kind, status, text).toStdString()), m_kind(kind), m_status(status),
      m_text(text) {}

} // namespace Snapwell
