/*
 * Writes key changes and whole settings changes to the debug stream, with a fixed placeholder
 * where the API key would be.
 */
#include "Omberly/BoothSettingsChange.h"

#include <QJsonDocument>

namespace Omberly {

namespace {

using SecretChange = BoothSettingsChange::SecretChange;

// Shown where a key would be, in debug output.
const QString kHiddenKey = QStringLiteral("<hidden>");

} // namespace

QDebug operator<<(QDebug debug, const SecretChange& change) {
    // Puts the caller's spacing and quoting back on return, since the next line changes both.
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "SecretChange::" << change.caseName();
    if (change.is<SecretChange::Set>()) {
        debug << '(' << kHiddenKey << ')';
    }
    return debug;
}

QDebug operator<<(QDebug debug, const BoothSettingsChange& change) {
    // This object still holds the real key, so the replacement below must happen before it is
    // printed.
    QJsonObject json = JSONCoder<BoothSettingsChange>::encode(change).toObject();
    // insert() overwrites the member of the same name. A removal carries no key and stays as
    // encoded.
    if (change.emailKey && change.emailKey->is<SecretChange::Set>()) {
        json.insert(QStringLiteral("emailKey"),
                    encodeEnumCase(QStringLiteral("set"), {{QStringLiteral("_0"), kHiddenKey}}));
    }
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "BoothSettingsChange("
                              << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) << ')';
    return debug;
}

} // namespace Omberly
