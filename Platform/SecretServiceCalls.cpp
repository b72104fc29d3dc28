/*
 * Wraps libsecret's blocking password calls so that callers see only standard strings and a
 * Result. lookup(), store() and clear() pass the shared schema and two attributes, and turn a
 * GError into a failed Result through failure(). They hold the calling thread until the service
 * answers or another thread cancels, so time limits are up to the caller.
 */
#include "Platform/SecretServiceCalls.h"

#include <libsecret/secret.h>

namespace Platform::SecretServiceCalls {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // Zeroing leaves the name after the second attribute null, which ends the list for
        // libsecret.
        SecretSchema made{};
        made.name = "org.lumabo.Secret";
        made.flags = SECRET_SCHEMA_NONE; // lookups also match the schema name: our items only
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

GCancellable* cancellableOf(Cancel& cancel) {
    return static_cast<GCancellable*>(cancel.handle());
}

// Takes over the error and frees it, after copying the message. Null is accepted, for a call that
// failed without saying why.
Result failure(GError* error) {
    Result result;
    result.outcome = Outcome::failed;
    result.error = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return result;
}

} // namespace

Cancel::Cancel() : m_handle(g_cancellable_new()) {}

Cancel::~Cancel() {
    g_object_unref(static_cast<GCancellable*>(m_handle));
}

void Cancel::cancel() {
    g_cancellable_cancel(static_cast<GCancellable*>(m_handle));
}

Result lookup(const std::string& service, const std::string& account, Cancel& cancel) {
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(), cancellableOf(cancel), &error, "service",
                                           service.c_str(), "account", account.c_str(), nullptr);
    // Checked before the value, because a null value means "no item" only when there is no error.
    if (error != nullptr) {
        if (value != nullptr) {
            secret_value_unref(value);
        }
        return failure(error);
    }
    Result result;
    if (value == nullptr) {
        result.outcome = Outcome::absent;
        return result;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    result.outcome = Outcome::ok;
    // Copied by length, which keeps zero bytes, and before the unref, which may free the buffer.
    result.data.assign(bytes, length);
    secret_value_unref(value);
    return result;
}

Result store(const std::string& service, const std::string& account, const std::string& label,
             const std::string& data, Cancel& cancel) {
    GError* error = nullptr;
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellableOf(cancel), &error, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr || !stored) {
        return failure(error);
    }
    Result result;
    result.outcome = Outcome::ok;
    return result;
}

Result clear(const std::string& service, const std::string& account, Cancel& cancel) {
    GError* error = nullptr;
    // The returned flag is false also when nothing matched, so only the error tells a failure.
    secret_password_clear_sync(schema(), cancellableOf(cancel), &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) {
        return failure(error);
    }
    Result result;
    result.outcome = Outcome::ok;
    return result;
}

} // namespace Platform::SecretServiceCalls
