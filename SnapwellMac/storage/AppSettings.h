#pragma once

#include "Omberly/PrintMode.h"
#include "Omberly/ResolvedSettings.h"
#include "Platform/UserDefaults.h"

#include <QString>

namespace Snapwell {

using Omberly::PrintMode;
using Omberly::ResolvedSettings;
using Omberly::SkinSmoothing;

// The booth-wide settings: plain values in the standard user defaults, read with fixed fallbacks.
// Writes nothing and caches nothing: every call reads the user defaults afresh. The overloads with a
// UserDefaults read that store instead of the standard one.
class AppSettings {
public:
    AppSettings() = delete;

    // The user-defaults keys; whoever writes or reads these settings elsewhere uses these names.
    struct Keys {
        static inline const QString countdown = QStringLiteral("countdown");
        static inline const QString copies = QStringLiteral("copies");
        static inline const QString shareEnabled = QStringLiteral("shareEnabled");
        static inline const QString filtersEnabled = QStringLiteral("filtersEnabled");
        static inline const QString printerName = QStringLiteral("printerName");
        static inline const QString saveToPhotos = QStringLiteral("saveToPhotos");
        static inline const QString autoGif = QStringLiteral("autoGif");
        static inline const QString printMode = QStringLiteral("printMode");
        static inline const QString retakeEachPhoto = QStringLiteral("retakeEachPhoto");
        static inline const QString skinSmoothing = QStringLiteral("skinSmoothing");
        static inline const QString cloudUpload = QStringLiteral("cloudUpload");
        static inline const QString driveUpload = QStringLiteral("driveUpload");
        static inline const QString idleTimeout = QStringLiteral("idleTimeout");
        static inline const QString displayLinkEnabled = QStringLiteral("displayLinkEnabled");
    };

    // The booth defaults every event's settings are resolved against. At booth level the animated
    // modes, the public gallery, e-mail and phone collection are off and printing is unlimited.
    static ResolvedSettings defaults();
    static ResolvedSettings defaults(const Platform::UserDefaults& store);

    // "printMode"; `manual` when absent or not exactly a raw value.
    static PrintMode printMode();
    static PrintMode printMode(const Platform::UserDefaults& store);

    // "skinSmoothing"; `off` when absent or not exactly a raw value.
    static SkinSmoothing skinSmoothing();
    static SkinSmoothing skinSmoothing(const Platform::UserDefaults& store);

    // "idleTimeout" in seconds: 90 when absent, a negative value gives 0; 0 means never.
    static qint64 idleTimeoutSeconds();
    static qint64 idleTimeoutSeconds(const Platform::UserDefaults& store);

    // "displayLinkEnabled": true unless a false is stored; decides whether the link server starts.
    static bool displayLinkEnabled();
    static bool displayLinkEnabled(const Platform::UserDefaults& store);
};

} // namespace Snapwell
