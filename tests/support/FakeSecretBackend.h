#pragma once

#include "Platform/SecretBackend.h"

#include <QHash>
#include <QStringList>

#include <mutex>

// An in-memory secret backend whose reads and writes can be made to fail, and which records the
// operations it was asked for.
class FakeSecretBackend final : public Platform::SecretBackend {
public:
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    // Stores this instead of what it was given, as a misbehaving service might.
    std::optional<QString> storeInstead;
    QStringList calls;             // "read account", "write account", "remove account"
    QHash<QString, QString> items; // "service/account" → secret

    QString name() const override { return QStringLiteral("fake"); }

    Platform::SecretRead read(const QString& service, const QString& account) override {
        std::lock_guard lock(m_mutex);
        calls << QStringLiteral("read ") + account;
        if (failReads) {
            return {Platform::SecretStatus::failed};
        }
        const auto it = items.constFind(key(service, account));
        if (it == items.constEnd()) {
            return {Platform::SecretStatus::absent};
        }
        return {Platform::SecretStatus::found, *it};
    }

    bool write(const QString& service, const QString& account, const QString& secret) override {
        std::lock_guard lock(m_mutex);
        calls << QStringLiteral("write ") + account;
        if (failWrites) {
            return false;
        }
        items.insert(key(service, account), storeInstead.value_or(secret));
        return true;
    }

    bool remove(const QString& service, const QString& account) override {
        std::lock_guard lock(m_mutex);
        calls << QStringLiteral("remove ") + account;
        if (failRemoves) {
            return false;
        }
        items.remove(key(service, account));
        return true;
    }

private:
    static QString key(const QString& service, const QString& account) { return service + u'/' + account; }
    std::mutex m_mutex;
};
