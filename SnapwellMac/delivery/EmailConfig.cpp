/*
 * Stores the mail settings as one JSON text under a single defaults key and reads them back as a
 * whole or not at all: whatever cannot be read gives a record of defaults, whose sender is empty.
 * The check for a ready booth builds on that, as an empty sender fails it.
 */
#include "delivery/EmailConfig.h"

#include "Omberly/BoothJSON.h"
#include "Platform/UserDefaults.h"
#include "storage/SecretStore.h"

#include <QJsonDocument>

namespace Snapwell {

QString displayName(EmailProvider provider) {
    switch (provider) {
    case EmailProvider::resend:
        return QStringLiteral("Resend");
    case EmailProvider::postmark:
        return QStringLiteral("Postmark");
    case EmailProvider::sendgrid:
        return QStringLiteral("SendGrid");
    }
    return {};
}

QString website(EmailProvider provider) {
    switch (provider) {
    case EmailProvider::resend:
        return QStringLiteral("https://resend.com");
    case EmailProvider::postmark:
        return QStringLiteral("https://postmarkapp.com");
    case EmailProvider::sendgrid:
        return QStringLiteral("https://sendgrid.com");
    }
    return {};
}

EmailConfig EmailConfig::load(const Platform::UserDefaults& defaults) {
    // Stored as the JSON text of the record; an object written by hand is read the same way.
    const QJsonValue stored = defaults.object(defaultsKey);
    QJsonValue value = stored;
    if (stored.isString()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            return {};
        }
        // Valid JSON that is no object, such as [1], becomes an empty object here and fails below
        // for its missing members.
        value = doc.object();
    }
    if (!value.isObject()) {
        return {};
    }
    try {
        return Omberly::JSONValue(value).as<EmailConfig>();
    } catch (const Omberly::DecodingError&) {
        return {};
    }
}

bool EmailConfig::save(Platform::UserDefaults& defaults) const {
    const QByteArray json = Omberly::JSONEncoder(false).encode(*this);
    // Written as text, which load() takes through its string branch.
    return defaults.set(defaultsKey, QString::fromUtf8(json));
}

bool EmailConfig::boothIsConfigured() {
    const EmailConfig config = load(*Platform::UserDefaults::standard());
    const auto key = SecretStore::get(SecretStore::emailAPIKeyAccount);
    // Looks only for an "@" and a non-empty key; neither is tried with the service. The key is
    // tested before it is dereferenced.
    return config.fromAddress.contains(u'@') && key && !key->isEmpty();
}

} // namespace Snapwell
