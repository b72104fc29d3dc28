/*
 * Drives a mailer through its outbox, from a queued item on disk to the HTTP request a provider
 * receives, and checks what is left in memory and in "outbox.json" afterwards. A fixture owns a
 * temporary folder, a loopback server with scripted answers and the key and settings a mailer is
 * built from. Most tests seed the outbox file, make the mailer and then call sendDue with a time
 * they pick, so waits of minutes or a week pass without delay. Others call send or sendTest
 * directly to look at one attempt apart from the queue. Order matters: seed before making the
 * mailer, and wait for saved() before reading the file after a run the test did not await itself.
 */
#include "ProviderFixture.h"

#include "Omberly/BoothJSON.h"
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "delivery/OutboxItem.h"
#include "storage/SecretStore.h"
#include "support/AwaitTask.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QTemporaryDir>

#include <limits>

using namespace Qt::StringLiterals;

using Snapwell::EmailConfig;
using Snapwell::EmailProvider;
using Snapwell::HTTPResponse;
using Snapwell::Mailer;
using Snapwell::OutboxItem;
using Snapwell::TransportError;
using Kind = Mailer::Outcome::Kind;

namespace {

// Runs happen at times of the test's choosing; nothing here waits for a clock.
const QDateTime kT0(QDate(2030, 6, 1), QTime(12, 0), Qt::UTC);
// The space after \xe0 is needed: a hex escape takes in every hex digit that follows, so it would
// swallow the letter a. The bytes are not valid UTF-8, so a photo that passed through text
// anywhere but base64 would not compare equal.
const QByteArray kPhoto = QByteArrayLiteral("\xff\xd8\xff\xe0 a tiny stand-in JPEG \xff\xd9");

// A file that can't be opened reads as empty, so compare the result with non-empty bytes when the
// file's presence matters.
QByteArray readOutboxFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates what was there, and a short write counts as failure. The file is closed when the
// function returns, so a mailer made afterwards can read it.
bool writeOutboxFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Holds what a mailer under test depends on, so it must outlive the mailers it makes: their key
// reader points back into it. The server is declared before the transport because the transport is
// built from it.
struct MailerFixture {
    QTemporaryDir dir;
    LoopbackHTTPServer server;
    std::shared_ptr<LoopbackTransport> transport = std::make_shared<LoopbackTransport>(server);
    std::optional<QString> key = QStringLiteral("re_live_key");
    EmailConfig config = [] {
        EmailConfig made;
        made.fromAddress = QStringLiteral("booth@example.com");
        return made;
    }();

    // A server that failed to listen is recorded here, so the failures that follow in the test can
    // be traced to it.
    MailerFixture() { EXPECT_TRUE(server.isListening()); }
    // The key reader reads this fixture on the secret store's thread; a run may have queued one last read.
    ~MailerFixture() { Snapwell::SecretStore::pool().waitForDone(60000); }

    // A mailer whose runs the test starts itself, unless `pump`.
    std::unique_ptr<Mailer> make(std::shared_ptr<Snapwell::HTTPTransport> http = nullptr, bool pump = false) {
        // The key is handed over as a reader, so a test can change or reset `key` while the mailer
        // lives and the next read sees it. Settings are handed over at construction; tests that
        // change them later do so through the mailer's own config. Without an `http` argument the
        // requests go to the loopback server.
        return std::make_unique<Mailer>(
            dir.path(), config, [this] { return key; }, http ? http : transport, pump);
    }

    // Calls with the same name overwrite the same file. Items made with the defaults therefore
    // share one photo, and a test that needs a different or missing one sets attachmentPath
    // itself.
    QString photo(const QString& name = QStringLiteral("collage.jpg"), const QByteArray& bytes = kPhoto) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeOutboxFile(path, bytes));
        return path;
    }

    // Due time and queueing time are the same, so an item run at its due time has an age of zero
    // and stays clear of the one-week limit. Tests about age move queuedAt alone.
    OutboxItem item(const QString& to, QDateTime due = kT0) {
        OutboxItem made;
        made.to = to;
        made.attachmentPath = photo();
        made.eventName = QStringLiteral("Summer Gala");
        made.nextAttempt = due;
        made.queuedAt = due;
        made.rejections = 0;
        return made;
    }

    // Puts the items into "outbox.json", as an earlier run of the booth left them.
    void seed(const QList<OutboxItem>& items) {
        // Must run before make(), since the tests expect the items in outbox() as soon as the
        // mailer exists.
        QJsonArray array;
        for (const OutboxItem& it : items) {
            array.append(Omberly::JSONCoder<OutboxItem>::encode(it));
        }
        // A failed ASSERT here leaves this helper but not the test that called it; the test goes
        // on with the failure recorded.
        ASSERT_TRUE(
            writeOutboxFile(dir.filePath(QStringLiteral("outbox.json")), QJsonDocument(array).toJson()));
    }

    // Reads the file afresh with the mailer's own reader and does not look at a living mailer, so
    // comparing it with outbox() shows that memory and disk agree.
    QList<OutboxItem> onDisk() const {
        return Mailer::readOutbox(dir.filePath(QStringLiteral("outbox.json"))).items;
    }
};

// A transport that fails each request with a copy of `error`, for failures a loopback server can't
// produce on demand.
std::shared_ptr<ScriptedTransport> throwing(const TransportError& error) {
    auto transport = std::make_shared<ScriptedTransport>();
    // The return type has to be spelled out: a body that does nothing but throw would be deduced
    // as returning void, which doesn't fit a handler that returns a response.
    transport->handler = [error](const Snapwell::HTTPRequest&) -> HTTPResponse {
        throw error;
    };
    return transport;
}

} // namespace

TEST(Mailer, EachProviderGetsTheGuestsEmailWithThePhoto) {
    struct Case {
        EmailProvider provider;
        const char* url;
        QByteArray path;
        QByteArray keyHeader;
        QByteArray keyValue;
        LoopbackHTTPServer::Answer success;
    };
    // Resend and SendGrid take the key as a bearer token, Postmark takes it bare in a header of
    // its own. The success statuses differ too: SendGrid's row answers 202 with an empty body,
    // which must still count as sent.
    const Case cases[] = {
        {EmailProvider::resend,
         "https://api.resend.com/emails",
         "/emails",
         "Authorization",
         "Bearer re_live_key",
         {200, R"({"id":"49a3999c-0ce1-4ea6-ab68-afcd6dc2e794"})"}},
        {EmailProvider::postmark,
         "https://api.postmarkapp.com/email",
         "/email",
         "X-Postmark-Server-Token",
         "re_live_key",
         {200, R"({"To":"guest@example.com","SubmittedAt":"2030-06-01T12:00:00Z","MessageID":"b7bc2f4a",)"
               R"("ErrorCode":0,"Message":"OK"})"}},
        {EmailProvider::sendgrid,
         "https://api.sendgrid.com/v3/mail/send",
         "/v3/mail/send",
         "Authorization",
         "Bearer re_live_key",
         {202, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A new fixture for each provider keeps the request list, the sent count and the outbox
        // file from carrying over. The provider must be set before make() passes the settings on.
        MailerFixture f;
        f.config.provider = c.provider;
        f.server.answer(c.success);
        auto mailer = f.make();
        // Enqueueing writes the outbox and starts a run by itself.
        EXPECT_EQ(
            finish(mailer->enqueue(QStringLiteral("guest@example.com"), f.photo(),
                                   QStringLiteral("Summer Gala"), QStringLiteral("#FF8800"), std::nullopt)),
            true);
        EXPECT_EQ(f.onDisk().size(), 1);
        ASSERT_TRUE(eventually([&] { return mailer->outbox().isEmpty(); }, AwaitTask::kHangBoundMs));
        // The outbox empties in memory first; without waiting for the save, the check of the file
        // below could still find the sent item.
        EXPECT_EQ(finish(mailer->saved()), true);

        ASSERT_EQ(f.server.requests.size(), 1);
        const LoopbackHTTPServer::Request& request = f.server.requests.first();
        // The transport notes the address the mailer asked for, while the request itself lands on
        // the loopback server. This checks scheme and host, which the server's view of the path
        // can't show.
        EXPECT_EQ(f.transport->urls, QList<QUrl>{QUrl(QString::fromLatin1(c.url))});
        EXPECT_EQ(request.method, QByteArrayLiteral("POST"));
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
        EXPECT_EQ(request.header("Accept"), QByteArrayLiteral("application/json"));
        EXPECT_EQ(request.header(c.keyHeader), c.keyValue);
        const QJsonObject body = request.json();
        QJsonObject attachment;
        // The providers want the same facts in different shapes: Resend a list of recipients,
        // Postmark a plain string under capitalised names, SendGrid a recipient nested in
        // personalizations. Each branch leaves its attachment in `attachment` for the shared check
        // after the switch.
        switch (c.provider) {
        case EmailProvider::resend:
            EXPECT_EQ(body[u"to"].toArray(), QJsonArray{u"guest@example.com"_s});
            EXPECT_EQ(body[u"subject"].toString(), QStringLiteral("Your photo from Summer Gala"));
            attachment = body[u"attachments"].toArray().first().toObject();
            EXPECT_EQ(attachment[u"filename"].toString(), QStringLiteral("collage.jpg"));
            break;
        case EmailProvider::postmark:
            EXPECT_EQ(body[u"To"].toString(), QStringLiteral("guest@example.com"));
            attachment = body[u"Attachments"].toArray().first().toObject();
            EXPECT_EQ(attachment[u"Name"].toString(), QStringLiteral("collage.jpg"));
            EXPECT_EQ(attachment[u"ContentType"].toString(), QStringLiteral("image/jpeg"));
            // Postmark's field is capitalised; copying it to the lower-case name lets the one
            // check below decode the photo for all three providers.
            attachment[u"content"] = attachment[u"Content"];
            break;
        case EmailProvider::sendgrid:
            EXPECT_EQ(body[u"personalizations"]
                          .toArray()
                          .first()
                          .toObject()[u"to"]
                          .toArray()
                          .first()
                          .toObject()[u"email"]
                          .toString(),
                      QStringLiteral("guest@example.com"));
            attachment = body[u"attachments"].toArray().first().toObject();
            EXPECT_EQ(attachment[u"disposition"].toString(), QStringLiteral("attachment"));
            break;
        }
        EXPECT_EQ(QByteArray::fromBase64(attachment[u"content"].toString().toLatin1()), kPhoto);

        EXPECT_EQ(mailer->sentCount(), 1);
        EXPECT_FALSE(mailer->lastError());
        EXPECT_TRUE(f.onDisk().isEmpty());
    }
}

// Calls send directly, so an answer is judged without the queue's counting and waiting. 200 to 299
// is sent, 400 and 422 blame the message, 401 and 403 the key, 413 the photo, and the remaining
// statuses in the table ask for another try. Of the failures, the two that blame the message quote
// the body.
TEST(Mailer, TheProvidersAnswersBecomeOutcomes) {
    struct Case {
        int status;
        QByteArray body;
        Kind kind;
        QString message;
    };
    // 414 bytes long: 12 before the x's, 400 x's and 2 after. The message keeps the first 300
    // bytes, which is the opening 12 and 288 x's.
    const QByteArray longBody = "{\"message\":\"" + QByteArray(400, 'x') + "\"}";
    const Case cases[] = {
        {200, R"({"id":"1"})", Kind::sent, QString()},
        {202, "", Kind::sent, QString()},
        {299, "", Kind::sent, QString()},
        {400, R"({"errors":[{"message":"bad from"}]})", Kind::rejected,
         QStringLiteral(R"(Resend rejected it (400) {"errors":[{"message":"bad from"}]})")},
        {422, longBody, Kind::rejected,
         QStringLiteral("Resend rejected it (422) ") + QString::fromUtf8(longBody.left(300))},
        // A character cut at the 300th byte, and bytes that are no UTF-8, become replacement characters.
        {422, QByteArray(299, 'a') + "\xc3\xa9" + "tail", Kind::rejected,
         QStringLiteral("Resend rejected it (422) ") + QString(299, u'a') + QChar(0xFFFD)},
        {422, "bad \xff byte", Kind::rejected, QStringLiteral("Resend rejected it (422) bad \uFFFD byte")},
        {401, R"({"name":"missing_api_key"})", Kind::keyRefused, QStringLiteral("Resend answered 401")},
        {403, "", Kind::keyRefused, QStringLiteral("Resend answered 403")},
        {413, "", Kind::undeliverable, QStringLiteral("Resend said the photo is too large (413)")},
        {404, "", Kind::retry, QStringLiteral("Resend answered 404")},
        {429, R"({"name":"rate_limit_exceeded"})", Kind::retry, QStringLiteral("Resend answered 429")},
        {500, "", Kind::retry, QStringLiteral("Resend answered 500")},
        {503, "", Kind::retry, QStringLiteral("Resend answered 503")},
    };
    // One mailer serves all the cases, so an outcome such as a refused key must not stop a later
    // direct send.
    MailerFixture f;
    auto mailer = f.make();
    for (const Case& c : cases) {
        f.server.answer({c.status, c.body});
        const std::optional<Mailer::Outcome> outcome =
            finish(mailer->send(f.item(QStringLiteral("guest@example.com")), QStringLiteral("re_live_key")));
        ASSERT_TRUE(outcome) << c.status;
        EXPECT_EQ(outcome->kind, c.kind) << c.status;
        EXPECT_EQ(outcome->message, c.message) << c.status;
    }
    // One request per case: send leaves the repeating to the queue, even when its outcome is
    // retry.
    EXPECT_EQ(f.server.requests.size(), qsizetype(std::size(cases)));
}

TEST(Mailer, NoHTTPAnswerMeansStatusZeroAndNoAnswerAtAllMeansUnreachable) {
    MailerFixture f;
    // The server was reached but did not speak HTTP. That counts as an answer with status 0, and
    // the transport's own text is left out of the message.
    const auto notHTTP = throwing(TransportError(TransportError::Code::badServerResponse,
                                                 QNetworkReply::NoError, QStringLiteral("not HTTP")));
    auto mailer = f.make(notHTTP);
    const auto retry = finish(mailer->send(f.item(QStringLiteral("guest@example.com")), QStringLiteral("k")));
    ASSERT_TRUE(retry);
    EXPECT_EQ(*retry, (Mailer::Outcome{Kind::retry, QStringLiteral("Resend answered 0")}));

    // A port nobody listens on: the transport's own sentence is the message.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. Leaving the block destroys the probe and closes
        // the port, so the connection that follows is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    auto refused = f.make(std::make_shared<LoopbackTransport>(closedPort));
    const auto unreachable =
        finish(refused->send(f.item(QStringLiteral("guest@example.com")), QStringLiteral("k")));
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->kind, Kind::unreachable);
    // The wording comes from the network library and may differ between systems, so just its
    // presence is checked.
    EXPECT_FALSE(unreachable->message.isEmpty());
}

TEST(Mailer, ThePhotoMustBeThereAndAtMostFifteenMebibytes) {
    MailerFixture f;
    auto mailer = f.make();
    OutboxItem it = f.item(QStringLiteral("guest@example.com"));

    it.attachmentPath = f.dir.filePath(QStringLiteral("gone.jpg"));
    EXPECT_EQ(finish(mailer->send(it, QStringLiteral("k"))),
              (Mailer::Outcome{Kind::undeliverable, QStringLiteral("the photo file is missing")}));

    // Exactly at the limit, which must still go out whole. The file one byte longer below must be
    // refused, so the two together pin the comparison as inclusive.
    const QByteArray largest(Mailer::maxAttachmentBytes, 'p');
    it.attachmentPath = f.photo(QStringLiteral("largest.jpg"), largest);
    EXPECT_EQ(finish(mailer->send(it, QStringLiteral("k"))), (Mailer::Outcome{Kind::sent, QString()}));
    ASSERT_EQ(f.server.requests.size(), 1);
    EXPECT_EQ(QByteArray::fromBase64(f.server.requests.first()
                                         .json()[u"attachments"]
                                         .toArray()
                                         .first()
                                         .toObject()[u"content"]
                                         .toString()
                                         .toLatin1()),
              largest);

    it.attachmentPath = f.photo(QStringLiteral("larger.jpg"), largest + 'p');
    EXPECT_EQ(finish(mailer->send(it, QStringLiteral("k"))),
              (Mailer::Outcome{Kind::undeliverable, QStringLiteral("the photo is too large to email")}));
    // Still the single request of the largest photo: neither the missing file nor the oversized
    // one may reach the provider.
    EXPECT_EQ(f.server.requests.size(), 1);
}

TEST(Mailer, ThePhotoIsReadAwayFromTheGUIThread) {
    MailerFixture f;
    auto mailer = f.make();
    OutboxItem it = f.item(QStringLiteral("guest@example.com"));
    // A missing photo ends the attempt before any request. With a real one, the wait for the
    // network would also leave the task unready and the check below would prove nothing.
    it.attachmentPath = f.dir.filePath(QStringLiteral("gone.jpg"));
    // Declared outside the block so that the attempt outlives the held workers. It has to be
    // awaited after the block, because the worker it needs is not free until `held` is gone.
    std::optional<QCoro::Task<Mailer::Outcome>> attempt;
    {
        // With every worker held, a photo read on this thread would end the attempt here and now.
        BusyPool held;
        attempt = mailer->send(it, QStringLiteral("k"));
        EXPECT_FALSE(attempt->isReady()) << "the photo was read on the calling thread";
    }
    // Even a missing photo is found out by a worker once one is free.
    EXPECT_EQ(finish(std::move(*attempt))->kind, Kind::undeliverable);
}

TEST(Mailer, RetriesWaitLongerEachTimeUpToTenMinutes) {
    // The wait starts at 30 seconds and doubles up to 600: the fifth failure gives 480, the sixth
    // would give 960 and is cut to 600. The very large count checks that the doubling itself
    // doesn't overflow on the way to the cap.
    EXPECT_EQ(Mailer::backoffSeconds(1), 30);
    EXPECT_EQ(Mailer::backoffSeconds(11), 600);
    EXPECT_EQ(Mailer::backoffSeconds(1'000'000), 600);

    MailerFixture f;
    f.server.fallback = {500, "{}"};
    f.seed({f.item(QStringLiteral("guest@example.com"))});
    auto mailer = f.make();
    QList<qint64> waits;
    // Each run is given the item's own due time, so the item is just due and the difference
    // afterwards is the wait that run chose. The seventh run comes 1530 seconds after the first,
    // far short of the week after which an e-mail is given up.
    for (int run = 0; run < 7; ++run) {
        const QDateTime now = mailer->outbox().first().nextAttempt;
        ASSERT_TRUE(finishes(mailer->sendDue(now)));
        waits.append(now.secsTo(mailer->outbox().first().nextAttempt));
    }
    EXPECT_EQ(waits, (QList<qint64>{30, 60, 120, 240, 480, 600, 600}));
    const OutboxItem& item = mailer->outbox().first();
    EXPECT_EQ(item.attempts, 7);
    EXPECT_EQ(item.lastError, QStringLiteral("Resend answered 500"));
    EXPECT_EQ(mailer->lastError(), QStringLiteral("Resend answered 500"));
    EXPECT_EQ(f.onDisk(), mailer->outbox());
    // Not due before its time.
    ASSERT_TRUE(finishes(mailer->sendDue(item.nextAttempt.addSecs(-1))));
    EXPECT_EQ(f.server.requests.size(), 7);
}

// Counts come from a file and can hold any number. At the largest one, adding 1 would overflow;
// below zero, an item would get extra tries, as -7 rejections would take ten more to reach three.
TEST(Mailer, CountsReadFromTheOutboxStopAtTheLargestInsteadOfWrapping) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    EXPECT_EQ(Mailer::backoffSeconds(std::numeric_limits<qint64>::min()), 30);
    EXPECT_EQ(Mailer::backoffSeconds(kMax), 600);
    struct Case {
        const char* why;
        int status;
        qint64 attempts;
        qint64 rejections;
        bool kept;
        qint64 attemptsAfter;
        qint64 rejectionsAfter;
        qint64 wait;
    };
    // A failure adds to attempts and a rejection to rejections, with the other count left alone.
    // Negative counts are taken as zero, so -7 becomes 1 after one run. In the dropped row the
    // last three numbers go unused.
    const Case cases[] = {
        {"failures at the largest count", 500, kMax, 0, true, kMax, 0, 600},
        {"rejections at the largest count", 422, 0, kMax, false, 0, 0, 0},
        {"a failure count below zero", 500, -7, 0, true, 1, 0, 30},
        {"a rejection count below zero", 422, 0, -7, true, 0, 1, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MailerFixture f;
        f.server.fallback = {c.status, "{}"};
        OutboxItem it = f.item(QStringLiteral("guest@example.com"));
        it.attempts = c.attempts;
        it.rejections = c.rejections;
        f.seed({it});
        auto mailer = f.make();
        ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
        ASSERT_EQ(mailer->outbox().size(), c.kept ? 1 : 0);
        EXPECT_EQ(f.onDisk(), mailer->outbox());
        if (!c.kept) {
            EXPECT_TRUE(mailer->lastError()->startsWith(QStringLiteral("Couldn't email ")));
            continue;
        }
        const OutboxItem& after = mailer->outbox().first();
        EXPECT_EQ(after.attempts, c.attemptsAfter);
        EXPECT_EQ(after.rejections, c.rejectionsAfter);
        EXPECT_EQ(kT0.secsTo(after.nextAttempt), c.wait);
    }
}

// Rejections have a count and a wait of their own: a fixed 600 seconds, with attempts left at 0.
// The runs therefore fall at 0, 600 and 1200 seconds, and the third drops the e-mail.
TEST(Mailer, AMessageRejectedThreeTimesIsDropped) {
    MailerFixture f;
    const QByteArray reason =
        R"({"statusCode":422,"message":"Invalid `to` field.","name":"validation_error"})";
    f.server.fallback = {422, reason};
    f.seed({f.item(QStringLiteral("guest@example.com"))});
    auto mailer = f.make();
    const QString m = QStringLiteral("Resend rejected it (422) ") + QString::fromUtf8(reason);

    QDateTime now = kT0;
    for (int rejection = 1; rejection <= 2; ++rejection) {
        ASSERT_TRUE(finishes(mailer->sendDue(now)));
        ASSERT_EQ(mailer->outbox().size(), 1);
        const OutboxItem& item = mailer->outbox().first();
        EXPECT_EQ(item.rejections, rejection);
        EXPECT_EQ(item.attempts, 0);
        EXPECT_EQ(item.nextAttempt, now.addSecs(600));
        // The item keeps the bare reason, while the mailer's sentence adds what happens next. The
        // final sentence below is built from the bare reason again.
        EXPECT_EQ(item.lastError, m);
        EXPECT_EQ(mailer->lastError(), m + QStringLiteral(" — will try guest@example.com again"));
        now = item.nextAttempt;
    }
    ASSERT_TRUE(finishes(mailer->sendDue(now)));
    EXPECT_TRUE(mailer->outbox().isEmpty());
    EXPECT_EQ(mailer->lastError(), QStringLiteral("Couldn't email guest@example.com: ") + m);
    EXPECT_TRUE(f.onDisk().isEmpty());
    EXPECT_EQ(mailer->sentCount(), 0);
}

TEST(Mailer, UndeliverableEmailsAreDroppedAndTheRunGoesOn) {
    MailerFixture f;
    OutboxItem missing = f.item(QStringLiteral("first@example.com"));
    missing.attachmentPath = f.dir.filePath(QStringLiteral("gone.jpg"));
    f.server.answer({413, "{}"});
    f.seed(
        {missing, f.item(QStringLiteral("second@example.com")), f.item(QStringLiteral("third@example.com"))});
    auto mailer = f.make();
    ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
    // Two requests for three e-mails: the missing photo costs none, the second e-mail takes the
    // 413, and the third gets the server's fallback answer and is sent.
    EXPECT_EQ(f.server.requests.size(), 2);
    EXPECT_TRUE(mailer->outbox().isEmpty());
    EXPECT_EQ(mailer->sentCount(), 1);
    // The last outcome's sentence stays: here a success, which clears it.
    EXPECT_FALSE(mailer->lastError());

    // The same 413 with nothing sent after it, so the sentence about the dropped e-mail is still
    // there to read.
    MailerFixture g;
    g.server.answer({413, "{}"});
    g.seed({g.item(QStringLiteral("guest@example.com"))});
    auto other = g.make();
    ASSERT_TRUE(finishes(other->sendDue(kT0)));
    EXPECT_EQ(other->lastError(),
              QStringLiteral("Couldn't email guest@example.com: Resend said the photo is too large (413)"));
}

TEST(Mailer, ARefusedKeyPausesTheOutboxUntilTheKeyOrSettingsChange) {
    struct Case {
        int queued;
        QString sentence;
    };
    // One e-mail and three, because the sentence changes between "1 email is" and "3 emails are".
    const Case cases[] = {
        {1, QStringLiteral("Resend rejected the API key — fix it in settings; 1 email is waiting. "
                           "(Resend answered 401)")},
        {3, QStringLiteral("Resend rejected the API key — fix it in settings; 3 emails are waiting. "
                           "(Resend answered 401)")},
    };
    for (const Case& c : cases) {
        MailerFixture f;
        QList<OutboxItem> items;
        for (int i = 0; i < c.queued; ++i) {
            items.append(f.item(QStringLiteral("guest%1@example.com").arg(i)));
        }
        f.seed(items);
        f.server.answer({401, R"({"name":"invalid_api_key"})"});
        auto mailer = f.make();
        ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
        // A refused key would be refused for the rest of the queue too, so the run stops after the
        // first request and the others stay queued.
        EXPECT_EQ(f.server.requests.size(), 1);
        EXPECT_TRUE(mailer->isPaused());
        EXPECT_EQ(mailer->lastError(), c.sentence);
        EXPECT_EQ(mailer->outbox().first().lastError, QStringLiteral("Resend answered 401"));
        EXPECT_EQ(mailer->outbox().size(), c.queued);

        // Nothing moves while the same key and settings are in force, saved again or not.
        mailer->config = f.config;
        ASSERT_TRUE(finishes(mailer->sendDue(kT0.addSecs(3600))));
        EXPECT_EQ(f.server.requests.size(), 1);
        EXPECT_TRUE(mailer->isPaused());

        // A new key makes everything due at once.
        f.key = QStringLiteral("re_new_key");
        ASSERT_TRUE(finishes(mailer->sendDue(kT0.addSecs(7200))));
        EXPECT_FALSE(mailer->isPaused());
        // The one refused request, then one for each waiting e-mail, including the one that was
        // refused.
        EXPECT_EQ(f.server.requests.size(), 1 + c.queued);
        EXPECT_EQ(f.server.requests.last().header("Authorization"), QByteArrayLiteral("Bearer re_new_key"));
        EXPECT_TRUE(mailer->outbox().isEmpty());
        EXPECT_FALSE(mailer->lastError());
    }

    // A changed setting lifts the pause as well.
    MailerFixture f;
    f.seed({f.item(QStringLiteral("guest@example.com"))});
    f.server.answer({403, "{}"});
    auto mailer = f.make();
    ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
    ASSERT_TRUE(mailer->isPaused());
    mailer->config.subject = QStringLiteral("Your {event} photo");
    // Run at the same time as the refused one, so the changed subject alone must bring the e-mail
    // out again. The new subject also shows {event} being filled in with the event's name.
    ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
    EXPECT_FALSE(mailer->isPaused());
    EXPECT_EQ(f.server.requests.size(), 2);
    EXPECT_EQ(f.server.requests.last().json()[u"subject"].toString(),
              QStringLiteral("Your Summer Gala photo"));
}

TEST(Mailer, WithoutANetworkTheRunStopsAndEverythingDueWaits) {
    MailerFixture f;
    // A transport failure rather than an answer: a host that can't be found says nothing about the
    // e-mail and would stop the others just the same.
    const auto offline =
        throwing(TransportError(TransportError::Code::network, QNetworkReply::HostNotFoundError,
                                QStringLiteral("Host api.resend.com not found")));
    OutboxItem later = f.item(QStringLiteral("later@example.com"), kT0.addSecs(1000));
    f.seed({f.item(QStringLiteral("first@example.com")), f.item(QStringLiteral("second@example.com")),
            f.item(QStringLiteral("third@example.com"), kT0.addSecs(-50)), later});
    auto mailer = f.make(offline);
    ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
    EXPECT_EQ(offline->requests.size(), 1);
    ASSERT_EQ(mailer->outbox().size(), 4);
    // The three due items move to 30 seconds from now, even the one already 50 seconds overdue,
    // and get the same error. Just the first was tried, so it alone counts an attempt; the others
    // keep their short first wait for a failure of their own.
    for (qsizetype i = 0; i < 3; ++i) {
        const OutboxItem& item = mailer->outbox()[i];
        EXPECT_EQ(item.nextAttempt, kT0.addSecs(30)) << i;
        EXPECT_EQ(item.lastError, QStringLiteral("Host api.resend.com not found")) << i;
        EXPECT_EQ(item.attempts, i == 0 ? 1 : 0) << i;
    }
    // Compared whole: an item not yet due must keep its time, its counts and its empty error.
    EXPECT_EQ(mailer->outbox()[3], later);
    EXPECT_EQ(mailer->lastError(), QStringLiteral("Host api.resend.com not found"));
    EXPECT_EQ(f.onDisk(), mailer->outbox());
}

TEST(Mailer, AnEmailStillQueuedAfterAWeekIsGivenUp) {
    struct Case {
        qint64 age;
        std::optional<QString> lastError;
        bool tried;
        QString sentence;
    };
    // A week is 604800 seconds. At exactly that age the e-mail is still tried; one second more and
    // it is dropped without a request. The sentence gives the item's last error, or "no reply"
    // when it has none.
    const Case cases[] = {
        {604800, std::nullopt, true, QString()},
        {604801, std::nullopt, false,
         QStringLiteral("Gave up emailing guest@example.com after a week: no reply")},
        {604801, QStringLiteral("Resend answered 500"), false,
         QStringLiteral("Gave up emailing guest@example.com after a week: Resend answered 500")},
    };
    for (const Case& c : cases) {
        MailerFixture f;
        OutboxItem it = f.item(QStringLiteral("guest@example.com"));
        it.queuedAt = kT0.addSecs(-c.age);
        it.lastError = c.lastError;
        f.seed({it});
        auto mailer = f.make();
        ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
        EXPECT_EQ(f.server.requests.size(), c.tried ? 1 : 0) << c.age;
        EXPECT_TRUE(mailer->outbox().isEmpty());
        EXPECT_EQ(mailer->lastError().value_or(QString()), c.sentence);
        EXPECT_TRUE(f.onDisk().isEmpty());
    }
}

TEST(Mailer, AnUnconfiguredMailerLeavesEverythingWaiting) {
    MailerFixture f;
    OutboxItem old = f.item(QStringLiteral("guest@example.com"));
    // Thirty days old, so a configured mailer would give it up. Without a key or a usable From
    // address its age must not be judged at all.
    old.queuedAt = kT0.addDays(-30);
    f.seed({old});
    f.key.reset();
    auto mailer = f.make();
    ASSERT_TRUE(finishes(mailer->sendDue(kT0)));
    f.key = QStringLiteral("re_key");
    // An address without an @ counts as not filled in. The key is back by now, so this second
    // mailer is held up by the address alone.
    f.config.fromAddress = QStringLiteral("booth.example.com");
    auto noAddress = f.make();
    ASSERT_TRUE(finishes(noAddress->sendDue(kT0)));
    EXPECT_TRUE(f.server.requests.isEmpty());
    EXPECT_EQ(mailer->outbox(), QList<OutboxItem>{old});
    EXPECT_EQ(noAddress->outbox(), QList<OutboxItem>{old});
    EXPECT_FALSE(mailer->lastError());
}

TEST(Mailer, AnEmailQueuedDuringARunGoesWithTheNextRun) {
    MailerFixture f;
    f.seed({f.item(QStringLiteral("first@example.com"))});
    auto mailer = f.make();
    // Holding the answer keeps the first run open, so the enqueue below is certain to fall in the
    // middle of it.
    f.server.hold();
    QCoro::Task<> run = mailer->sendDue(kT0);
    ASSERT_TRUE(eventually([&] { return f.server.requests.size() == 1; }, AwaitTask::kHangBoundMs));
    QCoro::Task<bool> queued = mailer->enqueue(QStringLiteral("second@example.com"), f.photo(),
                                               QStringLiteral("Summer Gala"), std::nullopt, std::nullopt);
    f.server.release();
    ASSERT_TRUE(finishes(std::move(run)));
    ASSERT_EQ(finish(std::move(queued)), true);
    // The new e-mail must neither join the run in progress nor be lost when that run writes back
    // its result.
    ASSERT_EQ(mailer->outbox().size(), 1);
    EXPECT_EQ(mailer->outbox().first().to, QStringLiteral("second@example.com"));
    EXPECT_EQ(f.server.requests.size(), 1);

    // enqueue takes no time from the test, so this run is given the present time and not kT0.
    ASSERT_TRUE(finishes(mailer->sendDue(QDateTime::currentDateTimeUtc())));
    EXPECT_TRUE(mailer->outbox().isEmpty());
    EXPECT_EQ(mailer->sentCount(), 2);
}

TEST(Mailer, AQueuedEmailSurvivesARestartAndGoesOutWhenTheBoothStarts) {
    MailerFixture f;
    f.key.reset();
    {
        // The key is missing: the e-mail waits in the outbox.
        auto before = f.make(nullptr, true);
        EXPECT_EQ(
            finish(before->enqueue(QStringLiteral("guest@example.com"),
                                   f.photo(QStringLiteral("collage.gif")), QStringLiteral("Summer Gala"),
                                   std::nullopt, QStringLiteral("https://photos.example/s/1"))),
            true);
        // Gives the pump several turns of the event loop in which to try. Without a key the e-mail
        // must still be waiting afterwards.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(before->outbox().size(), 1);
    }
    ASSERT_EQ(f.onDisk().size(), 1);
    EXPECT_TRUE(f.server.requests.isEmpty());

    f.key = QStringLiteral("re_live_key");
    auto after = f.make(nullptr, true);
    ASSERT_EQ(after->outbox().size(), 1);
    // Nothing is enqueued and no run is started here: the e-mail found on disk has to be picked up
    // by the pump.
    ASSERT_TRUE(eventually([&] { return after->outbox().isEmpty(); }, AwaitTask::kHangBoundMs));
    ASSERT_EQ(f.server.requests.size(), 1);
    const QJsonObject body = f.server.requests.first().json();
    EXPECT_TRUE(body[u"text"].toString().endsWith(
        QStringLiteral("\n\nSee and save all your photos: https://photos.example/s/1")));
    const QJsonObject attachment = body[u"attachments"].toArray().first().toObject();
    EXPECT_EQ(attachment[u"filename"].toString(), QStringLiteral("collage.gif"));
    EXPECT_EQ(QByteArray::fromBase64(attachment[u"content"].toString().toLatin1()), kPhoto);
    EXPECT_EQ(finish(after->saved()), true);
    EXPECT_TRUE(f.onDisk().isEmpty());
    EXPECT_EQ(after->sentCount(), 1);
}

TEST(Mailer, TheTestEmailUsesAPrivateSamplePhotoAndLeavesTheOutboxAlone) {
    MailerFixture f;
    // The user's temporary folder for this test; a stranger's file waits under the photo's name.
    QTemporaryDir temp;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // Qt takes its temporary folder from TMPDIR, so the sample photo lands where the test can find
    // it. Both of the test's own temporary folders were made before this line and are unaffected.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString decoy = QDir(temp.path()).filePath(QStringLiteral("lumabo-test-photo.jpg"));
    ASSERT_TRUE(writeOutboxFile(decoy, "not ours"));

    OutboxItem waiting = f.item(QStringLiteral("waiting@example.com"), kT0.addDays(1));
    f.seed({waiting});
    auto mailer = f.make();
    f.server.hold();
    auto test = mailer->sendTest(QStringLiteral("  Operator@Example.com "));
    // Kept in a variable and not asserted at once: leaving the test here would keep TMPDIR pointed
    // at a folder about to be deleted.
    const bool asked = eventually([&] { return f.server.requests.size() == 1; }, AwaitTask::kHangBoundMs);

    // While the request is out, the photo sits in a folder only this user can enter.
    QStringList photos;
    for (const QFileInfo& info : QDir(temp.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(info.filePath() + QStringLiteral("/lumabo-test-photo.jpg"))) {
            photos.append(info.filePath());
            // Of these three bits none may be set: others can't list or enter the folder and the
            // group can't list it.
            EXPECT_EQ(info.permissions() &
                          (QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup),
                      QFileDevice::Permissions());
        }
    }
    // The folder is looked at before this line because it is removed once the test e-mail has
    // finished.
    f.server.release();
    const std::optional<std::optional<QString>> result = finish(std::move(test));
    qputenv("TMPDIR", savedTemp);
    ASSERT_TRUE(asked);
    EXPECT_EQ(photos.size(), 1);
    ASSERT_TRUE(result);
    // The outer optional comes from finish; the inner one is sendTest's answer, where nullopt
    // means the e-mail was sent.
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(readOutboxFile(decoy), QByteArrayLiteral("not ours"));
    for (const QString& folder : photos) {
        EXPECT_FALSE(QFileInfo::exists(folder)) << "the private folder goes after the test";
    }

    const QJsonObject body = f.server.requests.first().json();
    // The address was typed with spaces around it and capitals, and must go out trimmed and in
    // lower case.
    EXPECT_EQ(body[u"to"].toArray(), QJsonArray{u"operator@example.com"_s});
    EXPECT_EQ(body[u"subject"].toString(), QStringLiteral("Your photo from Lumabo test"));
    const QJsonObject attachment = body[u"attachments"].toArray().first().toObject();
    EXPECT_EQ(attachment[u"filename"].toString(), QStringLiteral("lumabo-test-photo.jpg"));
    QByteArray jpeg = QByteArray::fromBase64(attachment[u"content"].toString().toLatin1());
    QBuffer buffer(&jpeg);
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.read().size(), QSize(600, 400));

    // A test is no guest's e-mail.
    EXPECT_EQ(mailer->outbox(), QList<OutboxItem>{waiting});
    EXPECT_EQ(mailer->sentCount(), 0);
    EXPECT_FALSE(mailer->lastError());
    EXPECT_FALSE(mailer->isPaused());
}

// sendTest turns each kind of outcome into advice for the operator. A bad address or missing
// settings are answered before any request is made, so those rows have no status.
TEST(Mailer, TheTestEmailAnswersTheOperatorInOneSentence) {
    struct Case {
        const char* name;
        QString address;
        bool configured;
        std::optional<int> status;
        std::optional<QString> sentence;
    };
    const QString address = QStringLiteral("operator@example.com");
    const Case cases[] = {
        {"bad address", QStringLiteral("operator@example"), true, std::nullopt,
         QStringLiteral("Type the address the test should go to.")},
        {"no key", address, false, std::nullopt,
         QStringLiteral("Fill in the From address and paste the API key, then press Save.")},
        {"sent", address, true, 200, std::nullopt},
        {"rejected", address, true, 422,
         QStringLiteral("Resend refused the email: Resend rejected it (422) {\"name\":\"validation_error\"}. "
                        "Check that the From address is verified with Resend.")},
        {"key refused", address, true, 401,
         QStringLiteral(
             "Resend refused the API key (Resend answered 401). Copy the whole key again and press Save.")},
        {"too large", address, true, 413,
         QStringLiteral("Couldn't send: Resend said the photo is too large (413).")},
        {"server trouble", address, true, 500,
         QStringLiteral(
             "Couldn't reach Resend: Resend answered 500. Check the internet connection and try again.")},
    };
    for (const Case& c : cases) {
        MailerFixture f;
        if (!c.configured) {
            f.key.reset();
        }
        if (c.status) {
            f.server.answer({*c.status, R"({"name":"validation_error"})"});
        }
        auto mailer = f.make();
        // The expected sentence is wrapped once more so that nullopt for "sent" is compared as an
        // answer, not as a task that gave none.
        EXPECT_EQ(finish(mailer->sendTest(c.address)), std::optional<std::optional<QString>>(c.sentence))
            << c.name;
        EXPECT_EQ(f.server.requests.size(), c.status ? 1 : 0) << c.name;
        // A refused key pauses the outbox in a normal run, but a test e-mail must leave both the
        // pause and the last error as they were.
        EXPECT_FALSE(mailer->isPaused()) << c.name;
        EXPECT_FALSE(mailer->lastError()) << c.name;
    }
}

TEST(Mailer, TheSamplePhotoIsADarkCardOnPaper) {
    const std::optional<QByteArray> jpeg = Mailer::samplePhoto();
    ASSERT_TRUE(jpeg);
    const QImage image = QImage::fromData(*jpeg, "JPEG");
    ASSERT_EQ(image.size(), QSize(600, 400));
    // JPEG is lossy, so a channel may be off by up to 6; an exact comparison would depend on the
    // encoder.
    const auto near = [](QRgb pixel, int r, int g, int b) {
        return std::abs(qRed(pixel) - r) <= 6 && std::abs(qGreen(pixel) - g) <= 6 &&
               std::abs(qBlue(pixel) - b) <= 6;
    };
    EXPECT_TRUE(near(image.pixel(10, 10), 250, 246, 236));
    EXPECT_TRUE(near(image.pixel(590, 390), 250, 246, 236));
    // The centre and a point 60 pixels in from the top left are card, while points 10 pixels from
    // two opposite corners are paper. The card's edge may move between those without breaking the
    // test.
    EXPECT_TRUE(near(image.pixel(300, 200), 14, 13, 12));
    EXPECT_TRUE(near(image.pixel(60, 60), 14, 13, 12));
}
