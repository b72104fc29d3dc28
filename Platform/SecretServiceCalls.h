#pragma once

// Plain C++ over libsecret, with no Qt in sight: glib's headers name struct members "signals", which
// Qt defines as a macro. SecretServiceBackend is the only user.

#include <string>

namespace Platform::SecretServiceCalls {

enum class Outcome { ok, absent, failed };

struct Result {
    Outcome outcome = Outcome::failed;
    std::string data{};  // the secret's bytes, after a lookup that found an item
    std::string error{}; // the service's message when a call failed; never holds a secret
};

// Lets another thread cancel a call in progress (a GCancellable underneath).
class Cancel {
public:
    Cancel();
    ~Cancel();
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    void cancel();
    void* handle() const { return m_handle; }

private:
    void* m_handle;
};

// Every item carries the attributes "service" and "account" of the schema "org.lumabo.Secret".
Result lookup(const std::string& service, const std::string& account, Cancel& cancel);
// Stores into the default collection; an item with the same attributes is replaced by the service
// in one step, so a failed store leaves the old item.
Result store(const std::string& service, const std::string& account, const std::string& label,
             const std::string& data, Cancel& cancel);
// Deletes every matching item; none is no error.
Result clear(const std::string& service, const std::string& account, Cancel& cancel);

} // namespace Platform::SecretServiceCalls
