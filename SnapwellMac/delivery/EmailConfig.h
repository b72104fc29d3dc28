#pragma once

#include "Omberly/RecordCoding.h"

#include <QString>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

// The e-mail services the booth can send through, in the order the settings offer them.
enum class EmailProvider { resend, postmark, sendgrid };

} // namespace Snapwell

template <>
struct Omberly::RawValues<Snapwell::EmailProvider> {
    static constexpr std::array<std::pair<Snapwell::EmailProvider, std::string_view>, 3> table{{
        {Snapwell::EmailProvider::resend, "resend"},
        {Snapwell::EmailProvider::postmark, "postmark"},
        {Snapwell::EmailProvider::sendgrid, "sendgrid"},
    }};
};

namespace Snapwell {

QString displayName(EmailProvider provider);
// The service's public home page.
QString website(EmailProvider provider);

// How guest e-mails are sent: the service, the sender, and the subject and body, where "{event}"
// stands for the event's name. The service's API key lives apart, in the secret store.
struct EmailConfig {
    static inline const QString defaultsKey = QStringLiteral("emailConfig");

    EmailProvider provider = EmailProvider::resend;
    QString fromAddress;
    QString fromName = QStringLiteral("Lumabo");
    QString subject = QStringLiteral("Your photo from {event}");
    QString body =
        QStringLiteral("Thanks for stopping by the photo booth at {event}! Your photo is attached.");

    // The stored configuration, or the defaults as a whole when nothing usable is stored.
    static EmailConfig load(const Platform::UserDefaults& defaults);
    // Stores the configuration under "emailConfig"; the old value stays when that fails.
    bool save(Platform::UserDefaults& defaults) const;
    // The standard configuration has a sender address and the secret store an API key.
    static bool boothIsConfigured();

    // All five members are required.
    static constexpr auto jsonFields() {
        using Omberly::field;
        return Omberly::JSONFields(
            field(u"provider", &EmailConfig::provider), field(u"fromAddress", &EmailConfig::fromAddress),
            field(u"fromName", &EmailConfig::fromName), field(u"subject", &EmailConfig::subject),
            field(u"body", &EmailConfig::body));
    }

    friend bool operator==(const EmailConfig&, const EmailConfig&) = default;
};

} // namespace Snapwell
