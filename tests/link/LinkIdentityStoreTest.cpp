/*
 * Runs LinkIdentityStore::loadOrCreate against in-memory fakes and a folder-backed store, checking
 * what it returns, what it leaves behind and which failure text it raises. An empty store leads to
 * a new identity being written, while a filled one must yield the same bytes or a failure. The
 * tests reach around the class through the fake's item map, planting a blob before the call or
 * reading the blob afterwards.
 */
#include "link/LinkIdentityStore.h"
#include "link/LinkTLS.h"
#include "support/FakeSecretBackend.h"
#include "support/LogCapture.h"

#include "Platform/SecretBackend.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace Snapwell;

namespace {

// The tests use this key to plant and inspect items directly, so it has to match the one
// loadOrCreate uses, or planted blobs would simply not be found.
const QString kItem = QStringLiteral("Snapwell.link/identity");

// Turns a thrown Failure into its description so that one EXPECT_EQ covers both the throw and its
// text. A call that succeeds gives the marker text, which matches no expected message. Other
// exception types pass through and fail the test.
QString failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const LinkIdentityStore::Failure& failure) {
        return failure.description();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(LinkIdentityStore, MakesTheIdentityOnceAndLoadsTheSameBytesAfterwards) {
    FakeSecretBackend store;
    TestSupport::LogCapture log;
    const LinkIdentity made = LinkIdentityStore::loadOrCreate(store, QDateTime::currentDateTimeUtc());
    // The second call finds the item written by the first, so equal bytes show that it was loaded
    // and not generated again.
    const LinkIdentity loaded = LinkIdentityStore::loadOrCreate(store, QDateTime::currentDateTimeUtc());

    EXPECT_EQ(loaded.certificateDER, made.certificateDER);
    EXPECT_EQ(loaded.keyData, made.keyData);
    const QString fingerprint = LinkTLS::fingerprint(made.certificateDER);
    // Comparing the whole list requires exactly one such line after both calls: creation logs,
    // loading stays silent. The line shows just the first 16 fingerprint digits and an ellipsis.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("LinkIdentityStore:")),
              QStringList{QStringLiteral("LinkIdentityStore: made a new link certificate ") +
                          fingerprint.left(16) + QChar(0x2026)});

    // One line of JSON with both members in standard, padded Base64.
    ASSERT_TRUE(store.items.contains(kItem));
    const QString blob = store.items.value(kItem);
    EXPECT_FALSE(blob.contains(u'\n'));
    const QJsonObject object = QJsonDocument::fromJson(blob.toUtf8()).object();
    // Text that does not parse gives an empty object, so this size check also catches invalid
    // JSON.
    EXPECT_EQ(object.size(), 2);
    EXPECT_EQ(object.value(QStringLiteral("key")).toString(), QString::fromLatin1(made.keyData.toBase64()));
    EXPECT_EQ(object.value(QStringLiteral("certificate")).toString(),
              QString::fromLatin1(made.certificateDER.toBase64()));
}

TEST(LinkIdentityStore, SurvivesARestartInTheFileStore) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString first;
    {
        // The inner scope destroys this backend before the next one opens the same folder, so the
        // identity can only come back from disk.
        Platform::FileSecretBackend store(folder.path());
        first = LinkTLS::fingerprint(
            LinkIdentityStore::loadOrCreate(store, QDateTime::currentDateTimeUtc()).certificateDER);
    }
    Platform::FileSecretBackend store(folder.path());
    EXPECT_EQ(LinkTLS::fingerprint(
                  LinkIdentityStore::loadOrCreate(store, QDateTime::currentDateTimeUtc()).certificateDER),
              first);
}

// Each blob breaks one stage of loading: the JSON itself, a missing member, the Base64, the
// decoded bytes or a member's type. "AAAA" is valid Base64 but decodes to three bytes, too few for
// a key or a certificate.
TEST(LinkIdentityStore, DamagedItemIsReportedEveryTimeAndNeverReplaced) {
    FakeSecretBackend reference;
    const LinkIdentity good = LinkIdentityStore::loadOrCreate(reference, QDateTime::currentDateTimeUtc());
    const QString key = QString::fromLatin1(good.keyData.toBase64());
    const QString certificate = QString::fromLatin1(good.certificateDER.toBase64());

    const QString cases[] = {
        QStringLiteral("{}"),
        QStringLiteral("not json"),
        QStringLiteral("[]"),
        QStringLiteral("{\"key\":\"") + key + QStringLiteral("\"}"),
        QStringLiteral("{\"key\":\"") + key + QStringLiteral("\",\"certificate\":\"*not base64*\"}"),
        QStringLiteral("{\"key\":\"") + key + QStringLiteral("\",\"certificate\":\"AAAA\"}"),
        QStringLiteral("{\"key\":\"AAAA\",\"certificate\":\"") + certificate + QStringLiteral("\"}"),
        QStringLiteral("{\"key\":5,\"certificate\":\"") + certificate + QStringLiteral("\"}"),
    };
    for (const QString& stored : cases) {
        FakeSecretBackend store;
        store.items.insert(kItem, stored);
        // A second attempt shows that the first failure did not clear the item, which would make
        // the next call create a new identity.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(
                failureText([&] { LinkIdentityStore::loadOrCreate(store, QDateTime::currentDateTimeUtc()); }),
                QStringLiteral("the link certificate in the keyring is damaged"))
                << stored.toStdString();
        }
        EXPECT_EQ(store.items.value(kItem), stored);
        EXPECT_FALSE(store.calls.contains(QStringLiteral("write identity")));
    }

    // Members in the other order are read as well.
    FakeSecretBackend reordered;
    reordered.items.insert(kItem, QStringLiteral("{\"certificate\":\"") + certificate +
                                      QStringLiteral("\",\"key\":\"") + key + QStringLiteral("\"}"));
    EXPECT_EQ(LinkIdentityStore::loadOrCreate(reordered, QDateTime::currentDateTimeUtc()).certificateDER,
              good.certificateDER);
}

TEST(LinkIdentityStore, RefusalsOfTheSecretStoreKeepNothing) {
    FakeSecretBackend unreadable;
    // A failed read must not be taken for an absent item, since creating an identity then could
    // replace one that still exists.
    unreadable.failReads = true;
    EXPECT_EQ(
        failureText([&] { LinkIdentityStore::loadOrCreate(unreadable, QDateTime::currentDateTimeUtc()); }),
        QStringLiteral(
            "the keyring refused access to the link certificate (the secret store could not be read)"));
    EXPECT_TRUE(unreadable.items.isEmpty());

    FakeSecretBackend refusing;
    // Here the read finds nothing and an identity is made, but the refused write turns the call
    // into a failure and the unsaved identity is not returned.
    refusing.failWrites = true;
    EXPECT_EQ(
        failureText([&] { LinkIdentityStore::loadOrCreate(refusing, QDateTime::currentDateTimeUtc()); }),
        QStringLiteral("the keyring refused access to the link certificate (the secret store did not keep "
                       "the new item)"));
    EXPECT_TRUE(refusing.items.isEmpty());

    // A store that keeps something else than it was given has not kept the identity.
    FakeSecretBackend garbling;
    // The write appears to succeed, so the mismatch shows only when the stored item is compared
    // with what was given. It counts as a failed add, not as the damaged item that "{}" means when
    // found at the start.
    garbling.storeInstead = QStringLiteral("{}");
    EXPECT_EQ(
        LinkIdentityStore::Failure::keychain(LinkIdentityStore::statusAddFailed).description(),
        failureText([&] { LinkIdentityStore::loadOrCreate(garbling, QDateTime::currentDateTimeUtc()); }));

    // A status without wording of its own is shown as its number.
    EXPECT_EQ(LinkIdentityStore::Failure::keychain(-25300).description(),
              QStringLiteral("the keyring refused access to the link certificate (error -25300)"));
}
