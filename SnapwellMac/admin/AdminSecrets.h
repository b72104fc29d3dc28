#pragma once

#include "storage/AdminPassword.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

// The admin window's secret-store work, each call on the secret store's thread in the order asked and each
// answer on the GUI thread (dropped when `context` is gone): a locked or slow keyring never holds up
// the window.
namespace AdminSecrets {

using Defaults = std::shared_ptr<Platform::UserDefaults>;

struct AttemptResult {
    AdminPassword::Attempt attempt;
    // After a success: whether the password in force is still the installation's initial one.
    bool isInitial = false;
};

void attempt(QObject* context, Defaults defaults, QString entered, QDateTime now,
             std::function<void(AttemptResult)> done);
// None when stored, else the sentence of AdminPassword::set.
void setPassword(QObject* context, Defaults defaults, QString password,
                 std::function<void(std::optional<QString>)> done);
void isInitial(QObject* context, Defaults defaults, std::function<void(bool)> done);

// Whether a non-empty e-mail API key is stored.
void hasEmailKey(QObject* context, std::function<void(bool)> done);
// Stores the key (none: removes it); none when the store took it, else the sentence to show.
void writeEmailKey(QObject* context, std::optional<QString> key,
                   std::function<void(std::optional<QString>)> done);

} // namespace AdminSecrets

} // namespace Snapwell
