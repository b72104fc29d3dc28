/*
 * Picks the store for secrets and turns stored bytes into text. select() hands two environment
 * variables and a probe to chooseKind(), whose answer depends on its arguments alone, then builds
 * the matching backend. decodeUtf8() stands apart from that choice.
 */
#include "Platform/SecretBackend.h"

#include "Platform/PlatformLog.h"

#include <QDebug>
#include <QStringDecoder>

namespace Platform {

namespace {
// The environment variable that picks a backend by hand (tests, kiosks without a keyring).
const char* const kOverrideVariable = "LUMABO_SECRET_BACKEND";
} // namespace

SecretBackend::Kind SecretBackend::chooseKind(const QString& override, const QString& busAddress,
                                              const std::function<bool()>& probe) {
    if (override == QStringLiteral("file")) {
        qCInfo(lcPlatform, "SecretBackend: %s asks for the file backend", kOverrideVariable);
        return Kind::file;
    }
    if (override == QStringLiteral("secret-service")) {
        qCInfo(lcPlatform, "SecretBackend: %s asks for the Secret Service", kOverrideVariable);
        return Kind::secretService;
    }
    // The comparisons are exact, so a value such as "File" ends up here: it is logged, and the
    // choice goes on as if the variable were unset.
    if (!override.isEmpty()) {
        qCWarning(lcPlatform, "SecretBackend: ignoring %s=\"%s\" (expected \"file\" or \"secret-service\")",
                  kOverrideVariable, qPrintable(override));
    }
    if (busAddress.isEmpty()) {
        qCInfo(lcPlatform, "SecretBackend: no session bus; the Secret Service is not reachable");
        return Kind::file;
    }
    // An empty function counts as a failed probe; calling it would throw.
    if (probe && probe()) {
        return Kind::secretService;
    }
    qCInfo(lcPlatform, "SecretBackend: the Secret Service did not store and return a test item");
    return Kind::file;
}

std::shared_ptr<SecretBackend> SecretBackend::select() {
    const Kind kind =
        chooseKind(qEnvironmentVariable(kOverrideVariable), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                   [] { return SecretServiceBackend::probe(); });
    std::shared_ptr<SecretBackend> backend;
    if (kind == Kind::secretService) {
        backend = std::make_shared<SecretServiceBackend>();
    } else {
        backend = std::make_shared<FileSecretBackend>();
    }
    qCInfo(lcPlatform, "SecretBackend: using %s", qPrintable(backend->name()));
    return backend;
}

std::optional<QString> SecretBackend::decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoding happens in this conversion to QString, so hasError() means something only after
    // it. Being stateless, the decoder reports a character cut off at the end as an error instead
    // of waiting for more bytes.
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace Platform
