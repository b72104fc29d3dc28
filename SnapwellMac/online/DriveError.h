/*
 * Carries a failure as a kind, a status and a raw text, built through the named factories because
 * the constructor that takes them is private.
 */
#pragma once

#include <QString>

#include <stdexcept>

namespace Snapwell {

// The error of Google sign-in and of Drive requests.
class DriveError : public std::runtime_error {
public:
    enum class Kind { badCallback, http, notConfigured, notConnected, signedOut };

    static DriveError badCallback(const QString& text) { return DriveError(Kind::badCallback, 0, text); }
    // A status of 0 is also in use, for requests given up before they were sent, so it need not be
    // an HTTP status.
    static DriveError http(int status, const QString& text) { return DriveError(Kind::http, status, text); }
    static DriveError notConfigured() { return DriveError(Kind::notConfigured, 0, {}); }
    static DriveError notConnected() { return DriveError(Kind::notConnected, 0, {}); }
    static DriveError signedOut() { return DriveError(Kind::signedOut, 0, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // `http` only
    const QString& text() const { return m_text; }

    // The message is not compared, since it is derived from these three values.
    friend bool operator==(const DriveError& a, const DriveError& b) {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_text == b.m_text;
    }

private:
    DriveError(Kind kind, int status, const QString& text);

    Kind m_kind;
    int m_status;
    QString m_text;
};

} // namespace Snapwell
