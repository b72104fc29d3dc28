/*
 * Packs each password or key operation into a closure for the secret store's thread and passes its
 * result to the caller's callback. The closures own their arguments, among them a shared pointer
 * to the defaults, so nothing they need depends on the caller still being there when their turn
 * comes.
 */
#include "admin/AdminSecrets.h"

#include "Platform/GuiThreadHop.h"
#include "booth/admin/RemoteSettings.h"
#include "storage/SecretStore.h"

namespace Snapwell::AdminSecrets {

namespace {

// On the secret store's own thread, one call after the other in the order asked; the answer comes
// back on the GUI thread unless `context` is gone by then.
template <class Work, class Done>
void onSecretThread(QObject* context, Work work, Done done) {
    // The work is queued first; the context then governs the delivery of its answer.
    Platform::whenFinished(SecretStore::later(std::move(work)), context, std::move(done));
}

} // namespace

void attempt(QObject* context, Defaults defaults, QString entered, QDateTime now,
             std::function<void(AttemptResult)> done) {
    onSecretThread(
        context,
        [defaults = std::move(defaults), entered = std::move(entered), now] {
            // Both questions are asked in one job, so no other queued job can change the password
            // between them. The time was taken by the caller, so waiting in the queue does not
            // shift it.
            AttemptResult result{AdminPassword::attempt(entered, now, *defaults), false};
            if (std::holds_alternative<AdminPassword::Attempt::Success>(result.attempt.value)) {
                result.isInitial = AdminPassword::isInitial(*defaults);
            }
            return result;
        },
        std::move(done));
}

void setPassword(QObject* context, Defaults defaults, QString password,
                 std::function<void(std::optional<QString>)> done) {
    onSecretThread(
        context,
        [defaults = std::move(defaults), password = std::move(password)] {
            return AdminPassword::set(password, *defaults);
        },
        std::move(done));
}

void isInitial(QObject* context, Defaults defaults, std::function<void(bool)> done) {
    onSecretThread(
        context, [defaults = std::move(defaults)] { return AdminPassword::isInitial(*defaults); },
        std::move(done));
}

void hasEmailKey(QObject* context, std::function<void(bool)> done) {
    onSecretThread(
        context,
        [] {
            // A missing and an empty key both count as none. Just the yes or no leaves this
            // thread, not the key.
            const std::optional<QString> key = SecretStore::get(SecretStore::emailAPIKeyAccount);
            return key && !key->isEmpty();
        },
        std::move(done));
}

void writeEmailKey(QObject* context, std::optional<QString> key,
                   std::function<void(std::optional<QString>)> done) {
    onSecretThread(
        context, [key = std::move(key)] { return RemoteSettings::writeEmailKey(key); }, std::move(done));
}

} // namespace Snapwell::AdminSecrets
