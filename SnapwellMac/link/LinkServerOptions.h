#pragma once

#include "link/LinkIdentity.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <functional>

namespace Snapwell {

// How a link server listens, paces and keeps time; fixed at its construction.
struct LinkServerOptions {
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
    // A connection that has said no hello by then is closed.
    std::chrono::milliseconds helloDeadline{10'000};
    // How long a session waits for a lost guest screen before it starts over, and how often it looks
    // again while a photo is being processed.
    std::chrono::milliseconds displayLostGrace{30'000};
    std::chrono::milliseconds graceRecheck{200};
    // The live preview's ceiling for consoles.
    double consolePreviewFPS = 10;
    int consolePreviewMaxPixel = 800;
    // Where the identity comes from when none was given; may block, runs off the GUI thread. Empty: the
    // identity store's, made on first use.
    std::function<LinkIdentity()> identityLoader;
    // The wall clock of pairing and admin lockouts, and the monotonic one of preview pacing. Empty: the
    // system's.
    std::function<QDateTime()> now;
    std::function<std::chrono::steady_clock::time_point()> monotonicNow;

    QDateTime currentTime() const;
    std::chrono::steady_clock::time_point monotonic() const;
};

// The refusals that differ between kinds of booth.
struct LinkWording {
    std::function<QString(const QString& boothName)> notPaired;
    QString tooManyCodes;
    QString setPasswordFirst;
    QString busy;
    // The Mac booth's texts.
    static LinkWording mac();
};

} // namespace Snapwell
