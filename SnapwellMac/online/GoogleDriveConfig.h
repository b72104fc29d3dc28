#pragma once

#include <QString>

namespace Snapwell {

// The booth's Google OAuth client.
struct GoogleDriveConfig {
    QString clientID;
    // A desktop client's secret, which Google hands to every copy of the program: not confidential.
    QString clientSecret;

    // Google Drive counts as set up exactly when the client identifier is one Google issues.
    bool isConfigured() const {
        static const QString suffix = QStringLiteral(".apps.googleusercontent.com");
        return clientID.size() > 30 && clientID.endsWith(suffix);
    }

    friend bool operator==(const GoogleDriveConfig&, const GoogleDriveConfig&) = default;
};

} // namespace Snapwell
