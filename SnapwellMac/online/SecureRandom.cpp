#include "online/SecureRandom.h"

#include <openssl/rand.h>

#include <mutex>

namespace Snapwell::SecureRandom {

namespace {

// Public codes go into links that open a guest's photos: 128 bits, unguessable.
constexpr int kCodeBytes = 16;

std::mutex g_sourceMutex;
std::function<bool(unsigned char*, int)> g_testSource;

} // namespace

std::optional<QByteArray> bytes(int count) {
    if (count < 0) {
        return std::nullopt;
    }
    QByteArray out(count, Qt::Uninitialized);
    if (count == 0) {
        return out;
    }
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    std::function<bool(unsigned char*, int)> source;
    {
        const std::lock_guard lock(g_sourceMutex);
        source = g_testSource;
    }
    // OpenSSL reports a failure of the system's source; there is no fallback to a weaker one.
    const bool ok = source ? source(data, count) : RAND_bytes(data, count) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

QString base64URL(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> makeCode() {
    const std::optional<QByteArray> random = bytes(kCodeBytes);
    if (!random) {
        return std::nullopt;
    }
    return base64URL(*random);
}

void setSourceForTesting(std::function<bool(unsigned char* out, int count)> source) {
    const std::lock_guard lock(g_sourceMutex);
    g_testSource = std::move(source);
}

} // namespace Snapwell::SecureRandom
