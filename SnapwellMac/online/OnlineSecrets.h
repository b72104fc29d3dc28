#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace Platform {
class SecretBackend;
}

namespace Snapwell {

// The secrets of online sharing (the gallery's booth key and token, Google's refresh token) under the
// booth's service "Snapwell.secrets", kept by the backend online sharing was given, or by the booth's
// own store when none was given. A secret that cannot be read counts as none; writes are checked by
// reading them back.
class OnlineSecrets {
public:
    explicit OnlineSecrets(std::shared_ptr<Platform::SecretBackend> backend = {});

    std::optional<QString> get(const QString& account) const;
    // None or the empty text removes the secret. True when the store now holds exactly that.
    bool set(const std::optional<QString>& value, const QString& account) const;

private:
    std::shared_ptr<Platform::SecretBackend> m_backend;
};

} // namespace Snapwell
