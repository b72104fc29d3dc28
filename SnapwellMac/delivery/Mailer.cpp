/*
 * Keeps guests' photo emails in an outbox that is saved to disk, and sends them through the web
 * API of the configured provider. enqueue() adds an item and answers only after its write has
 * ended. sendDue() then takes the due items one by one: attempt() reads the photo and posts the
 * request, and apply() turns the outcome into a removal, a later try or a pause. New ids pass from
 * m_unwritten to m_writing, and on a failed write to m_refused, where enqueue() finds them.
 * Coroutines check a QPointer after a wait before they touch the mailer again.
 */
#include "delivery/Mailer.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/HexColor.h"
#include "Platform/AtomicFile.h"
#include "Platform/RegularFile.h"
#include "delivery/ContactValidation.h"
#include "delivery/DeliveryLog.h"
#include "imaging/ImageIOUtil.h"
#include "storage/SecretStore.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>
#include <limits>

namespace Snapwell {

using namespace Qt::StringLiterals;

namespace {

// Thousands of queued e-mails fit in a few megabytes; a bigger file is not an outbox we wrote.
constexpr qint64 kMaxOutboxBytes = 16 * 1024 * 1024;
// The pump's pause between runs.
constexpr std::chrono::seconds kPumpInterval{30};
// A rejected message waits this long before its next try, and is dropped at the third rejection.
constexpr qint64 kRejectionDelaySeconds = 600;
constexpr qint64 kMaxRejections = 3;
// Backoff: 30 s doubled per failure, at most ten doublings, never more than ten minutes.
constexpr qint64 kBackoffBaseSeconds = 30;
constexpr qint64 kBackoffMaxDoublings = 10;
constexpr qint64 kBackoffCapSeconds = 600;
// How much of a rejection's answer reaches the operator.
constexpr qsizetype kRejectionBodyBytes = 300;
// Providers answer within this, or the attempt counts as unreachable.
constexpr std::chrono::seconds kRequestTimeout{60};
// While a long run goes on, the outbox file catches up at most this often (and once the run ends).
constexpr std::chrono::seconds kWriteDelay{2};

// Replaced by the event's name wherever it stands in the configured subject and body.
const QString kPlaceholder = QStringLiteral("{event}");
// request() appends this to the plain text and removes the same string again for the HTML part, so
// both uses have to stay identical.
const QString kLinkSentence = QStringLiteral("\n\nSee and save all your photos: ");
// The HTML mail falls back to this when the item has no accent colour that parses.
const QString kMailDefaultAccent = QStringLiteral("#E0457B");
// Also the attachment name the recipient of a test sees. Its ending makes request() declare the
// file as a JPEG.
const QString kTestPhotoName = QStringLiteral("lumabo-test-photo.jpg");

// What differs between the providers outside the JSON body: the address to post to, the header
// that carries the key, and whether the key follows the word "Bearer" in it.
struct ProviderAPI {
    QString base;
    QString path;
    QByteArray keyHeader;
    bool bearer;
};

// The body format of the same provider is chosen by a second switch in request(), so a new
// provider needs a case in both.
ProviderAPI api(EmailProvider provider) {
    switch (provider) {
    case EmailProvider::resend:
        return {QStringLiteral("https://api.resend.com"), QStringLiteral("/emails"), "Authorization"_ba,
                true};
    case EmailProvider::postmark:
        return {QStringLiteral("https://api.postmarkapp.com"), QStringLiteral("/email"),
                "X-Postmark-Server-Token"_ba, false};
    case EmailProvider::sendgrid:
        return {QStringLiteral("https://api.sendgrid.com"), QStringLiteral("/v3/mail/send"),
                "Authorization"_ba, true};
    }
    // Reached only with a value outside the enumeration; the address is then empty.
    return {};
}

// A display name as a mail header needs it: bare when it is plain words, else a quoted string, so a
// comma, an "@" or a quote in the operator's name cannot break the sender apart.
QString quotedDisplayName(const QString& name) {
    // The characters that carry meaning in an address header. A full stop is among them, so even
    // "Booth Co." gets quotes.
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    const bool plain = std::none_of(name.begin(), name.end(), [](QChar c) {
        return specials.contains(c) || c.category() == QChar::Other_Control;
    });
    if (plain) {
        return name;
    }
    QString quoted = QStringLiteral("\"");
    for (const QChar c : name) {
        if (c == u'\\' || c == u'"') {
            // Inside a quoted string only the backslash and the quote need a backslash before
            // them: Party "Live" becomes "Party \"Live\"" with its outer quotes.
            quoted += u'\\';
            quoted += c;
        } else if (c.category() == QChar::Other_Control) {
            quoted += u' '; // a line break would end the header
        } else {
            quoted += c;
        }
    }
    return quoted + u'"';
}

QString escapeHTML(QString text) {
    // The ampersand goes first. Replaced after the others, it would change the "&lt;" made from
    // "<" into "&amp;lt;".
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    text.replace(u'"', QStringLiteral("&quot;"));
    return text;
}

Mailer::Outcome outcome(Mailer::Outcome::Kind kind, const QString& message = {}) {
    return Mailer::Outcome{kind, message};
}

// Sorts an HTTP status by what the outbox should do next. The 2xx codes end the item as sent, 413
// drops it, 400 and 422 count as a rejection of this message, and 401 and 403 concern the key and
// so every item. Everything else, such as 429, 500 or the 0 passed by attempt(), is worth a later
// try.
Mailer::Outcome outcomeFor(int status, const QByteArray& body, const QString& provider) {
    using Kind = Mailer::Outcome::Kind;
    const QString code = QString::number(status);
    if (status >= 200 && status <= 299) {
        return outcome(Kind::sent);
    }
    if (status == 400 || status == 422) {
        // The answer is cut by bytes, so a character of several bytes may be split at the end;
        // fromUtf8 then puts a replacement character there instead of failing.
        return outcome(Kind::rejected, provider + QStringLiteral(" rejected it (") + code +
                                           QStringLiteral(") ") +
                                           QString::fromUtf8(body.left(kRejectionBodyBytes)));
    }
    if (status == 401 || status == 403) {
        return outcome(Kind::keyRefused, provider + QStringLiteral(" answered ") + code);
    }
    if (status == 413) {
        return outcome(Kind::undeliverable, provider + QStringLiteral(" said the photo is too large (413)"));
    }
    return outcome(Kind::retry, provider + QStringLiteral(" answered ") + code);
}

// The photo read and the request built, or the outcome that ended the attempt before any request.
struct Prepared {
    // Exactly one of the two is set. attempt() tests the outcome first and takes the request out
    // only when there is none.
    std::optional<Mailer::Outcome> outcome;
    std::optional<HTTPRequest> request;
};

// Runs on a pool thread, since reading the photo and encoding it in Base64 would hold up the event
// loop. It works from its arguments alone.
Prepared prepare(const OutboxItem& item, const EmailConfig& config, const QString& key) {
    const Platform::FileRead read = Platform::readFile(item.attachmentPath, Mailer::maxAttachmentBytes);
    if (read.status == Platform::FileRead::Status::tooLarge) {
        return {
            outcome(Mailer::Outcome::Kind::undeliverable, QStringLiteral("the photo is too large to email")),
            std::nullopt};
    }
    // Any other failed read ends here too, so the text says "missing" also for a file that is
    // there but can't be read. The item is dropped, not retried.
    if (!read.ok()) {
        return {outcome(Mailer::Outcome::Kind::undeliverable, QStringLiteral("the photo file is missing")),
                std::nullopt};
    }
    // The bare name without its folders goes out with the mail, and its ending decides the content
    // type in request().
    const QString filename = QFileInfo(item.attachmentPath).fileName();
    return {std::nullopt, Mailer::request(item, config, key, read.bytes, filename)};
}

// One attempt, with everything it needs copied in: it touches no mailer, so the mailer may go away
// while the request is out. (Every awaited task is made in a statement of its own: temporaries inside
// a co_await expression are not destroyed reliably by the compilers we build with.)
QCoro::Task<Mailer::Outcome> attempt(OutboxItem item, QString key, EmailConfig config,
                                     std::shared_ptr<HTTPTransport> http) {
    const QString provider = displayName(config.provider);
    // The lambda holds copies, because it runs on another thread than the coroutine that starts
    // it.
    const QFuture<Prepared> preparing =
        QtConcurrent::run([item, config, key] { return prepare(item, config, key); });
    Prepared prepared = co_await preparing;
    if (prepared.outcome) {
        co_return *prepared.outcome;
    }
    try {
        auto sending = http->data(std::move(*prepared.request));
        const HTTPResponse response = co_await sending;
        co_return outcomeFor(response.status, response.body, provider);
    } catch (const TransportError& error) {
        // An answer that is not HTTP counts as status 0.
        if (error.code() == TransportError::Code::badServerResponse) {
            // This becomes a retry for the one item, with "answered 0" as its message. The
            // outcomes below are unreachable, which ends the whole run.
            co_return outcomeFor(0, QByteArray(), provider);
        }
        co_return outcome(Mailer::Outcome::Kind::unreachable, error.description());
    } catch (const std::exception& error) {
        co_return outcome(Mailer::Outcome::Kind::unreachable, QString::fromUtf8(error.what()));
    }
}

// One more failure; a count read from a damaged file stays at the largest instead of wrapping.
qint64 oneMore(qint64 count) {
    return count < std::numeric_limits<qint64>::max() ? count + 1 : count;
}

// Gives "1 email is" for one and "0 emails are" or "2 emails are" for other counts, to be followed
// by "waiting".
QString pluralWaiting(qsizetype count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" email is") : QStringLiteral(" emails are"));
}

} // namespace

// The reader captures nothing, so it may outlive the mailer. It is called afresh for each key
// read, which is how a key saved later is noticed.
Mailer::KeyReader Mailer::keychainKey() {
    return [] {
        return SecretStore::get(SecretStore::emailAPIKeyAccount);
    };
}

// Returns whatever items could be decoded, with a flag that tells whether anything was lost. The
// read itself stays in the result because the constructor needs it to move a damaged file aside.
Mailer::OutboxRead Mailer::readOutbox(const QString& path) {
    OutboxRead result;
    // Read as it is found: a FIFO or device in its place must not hang the booth's start.
    result.file = Platform::readFile(path, kMaxOutboxBytes);
    const Platform::FileRead& read = result.file;
    // No file is the normal state before the first email, so it gives an empty outbox without the
    // damaged flag.
    if (read.status == Platform::FileRead::Status::missing) {
        return result;
    }
    if (!read.ok()) {
        result.damaged = true;
        return result;
    }
    const QByteArray& bytes = read.bytes;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        result.damaged = true;
        return result;
    }
    // One unreadable element costs only itself.
    const QJsonArray elements = doc.array();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        try {
            // The index only names the element in a decoding error. Of three elements with a bad
            // second one, the first and third are kept and the flag is set, so the constructor
            // keeps the file aside and goes on with two items.
            result.items.append(
                Omberly::JSONValue(elements[i], QStringLiteral("[%1]").arg(i)).as<OutboxItem>());
        } catch (const Omberly::DecodingError&) {
            result.damaged = true;
        }
    }
    return result;
}

Mailer::Mailer(const QString& baseDir, EmailConfig emailConfig, KeyReader apiKey,
               std::shared_ptr<HTTPTransport> session, bool startPump, QObject* parent)
    : QObject(parent), config(std::move(emailConfig)), m_apiKey(std::move(apiKey)),
      m_outboxPath(QDir(baseDir).filePath(outboxFileName)), m_http(std::move(session)) {
    OutboxRead read = readOutbox(m_outboxPath);
    if (read.damaged) {
        // Never opened again nor copied: a FIFO or a huge file in its place is moved aside.
        QString keptAs;
        if (const std::optional<QString> error = Platform::keepAside(m_outboxPath, read.file, &keptAs)) {
            qCWarning(lcDelivery).noquote()
                << QStringLiteral("Mailer: outbox.json is partly unreadable; couldn't keep it aside: ") +
                       *error;
        } else {
            qCWarning(lcDelivery).noquote()
                << QStringLiteral("Mailer: outbox.json is partly unreadable; kept it as ") +
                       QFileInfo(keptAs).fileName();
        }
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (OutboxItem& item : read.items) {
        // Older files lack the time; the week before giving up counts from now.
        if (!item.queuedAt) {
            item.queuedAt = now;
        }
    }
    // Items from the file are not entered in m_unwritten: they have been on disk already, so the
    // first run may send them and a failed write does not remove them.
    m_outbox = std::move(read.items);
    // The writer asks for the state through snapshot() when it takes a write, so changes made
    // between two writes end up in one file.
    m_writer = std::make_unique<Platform::DeferredFileWriter>(
        m_outboxPath, QStringLiteral("mailer.outbox"), [this] { return snapshot(); }, kWriteDelay);
    connect(m_writer.get(), &Platform::DeferredFileWriter::written, this, &Mailer::written);

    // Known before the first run needs it, for the screens that ask whether e-mail works.
    reloadKey();
    m_pump.setInterval(kPumpInterval);
    connect(&m_pump, &QTimer::timeout, this, &Mailer::startRun);
    if (startPump) {
        m_pump.start();
        // Queued, so that the first run starts from the event loop after construction and does not
        // wait for the timer's first interval.
        QMetaObject::invokeMethod(this, &Mailer::startRun, Qt::QueuedConnection);
    }
}

Mailer::~Mailer() {
    // The writer takes the last state with it while that state still exists.
    m_writer.reset();
}

// Goes by the key last read, without a new read of the key store, so it is cheap enough for
// screens to ask often. The address is only checked for an "@".
bool Mailer::isConfigured() const {
    return config.fromAddress.contains(u'@') && hasKey();
}

// Reads the key away from the calling code and remembers it in m_key. The caller gets the value
// just read, which it should use instead of m_key, as another read may replace that during a later
// wait.
QCoro::Task<std::optional<QString>> Mailer::readKey() {
    if (!m_apiKey) {
        co_return std::nullopt;
    }
    const QPointer<Mailer> self(this);
    const QFuture<std::optional<QString>> reading = SecretStore::later(m_apiKey);
    std::optional<QString> key = co_await reading;
    // A mailer destroyed during the read is left alone, but the key is still returned. Callers
    // have to check for themselves that the mailer exists.
    if (self && key != m_key) {
        const bool had = hasKey();
        m_key = key;
        // keyChanged is only about whether there is a usable key at all. Replacing one key with
        // another emits changed() alone.
        if (had != hasKey()) {
            emit keyChanged();
        }
        emit changed();
    }
    co_return key;
}

QCoro::Task<> Mailer::reloadKey() {
    auto reading = readKey();
    co_await reading;
}

std::function<QByteArray()> Mailer::snapshot() {
    // New items go into this write; whether they are kept depends on how it ends.
    m_writing = m_unwritten;
    // The list is captured as a copy, so the returned function needs no mailer and later changes
    // to m_outbox do not reach this write.
    return [items = m_outbox] {
        QJsonArray elements;
        for (const OutboxItem& item : items) {
            elements.append(Omberly::JSONCoder<OutboxItem>::encode(item));
        }
        return Omberly::JSONEncoder(false).encodeValue(elements);
    };
}

void Mailer::written(const std::optional<QString>& error) {
    // Told before the next write is taken: an item that did not reach the disk leaves the outbox here,
    // so no later write can put it there behind its guest's back.
    const QSet<QUuid> settled = std::exchange(m_writing, {});
    // Only ids that were in this write are settled. If A was in the snapshot and B was queued
    // while it was being written, A leaves the set and B stays until the next write ends.
    m_unwritten.subtract(settled);
    if (!error) {
        return;
    }
    qCWarning(lcDelivery).noquote() << QStringLiteral("Mailer: couldn't write outbox.json: ") + *error;
    // A failed write with no new items in it removes nothing: the items it held were saved by an
    // earlier write, and their guests have been told so.
    if (settled.isEmpty()) {
        return;
    }
    // The item goes and its id moves to m_refused, where the enqueue() waiting for it picks it up
    // and answers false. Without that mark, the caller could not tell a dropped item from one
    // already sent.
    m_outbox.removeIf([&settled](const OutboxItem& item) { return settled.contains(item.id); });
    m_refused.unite(settled);
    emit changed();
}

// True means the item reached the disk, not that it was sent. An item whose write failed gives
// false and has left the outbox by then. A mailer destroyed during the wait also gives false.
QCoro::Task<bool> Mailer::enqueue(const QString& to, const QString& attachment, const QString& eventName,
                                  const std::optional<QString>& accentHex,
                                  const std::optional<QString>& link) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    OutboxItem item;
    item.to = to;
    item.attachmentPath = attachment;
    item.eventName = eventName;
    item.accentHex = accentHex;
    item.attempts = 0;
    item.nextAttempt = now;
    item.queuedAt = now;
    item.rejections = 0;
    item.link = link;
    // Taken before the item is moved into the list, since the id is needed after the write.
    const QUuid id = item.id;
    m_outbox.append(std::move(item));
    // Holds the item back from sendDue(), which skips ids in this set. Otherwise a run already
    // going could send an email whose guest is then told that it failed.
    m_unwritten.insert(id);
    emit changed();

    const QPointer<Mailer> self(this);
    const QFuture<Platform::DeferredFileWriter::Result> writing = m_writer->writeNow();
    co_await writing;
    if (!self) {
        co_return false;
    }
    // remove() both asks and clears the mark, so m_refused does not grow with each failed write.
    if (m_refused.remove(id)) {
        qCWarning(lcDelivery).noquote() << "Mailer: an email was not queued; the outbox could not be written";
        co_return false;
    }
    // If a run is going on, this call ends at once, and the item waits for a later one because the
    // current run works from an older copy of the list.
    QMetaObject::invokeMethod(this, &Mailer::startRun, Qt::QueuedConnection);
    co_return true;
}

// Waits until the outbox as it stands is written. The result holds an error, so an empty one means
// success.
QCoro::Task<bool> Mailer::saved() {
    const QFuture<Platform::DeferredFileWriter::Result> writing = m_writer->flush();
    const Platform::DeferredFileWriter::Result error = co_await writing;
    co_return !error;
}

void Mailer::setFileWrite(Platform::DeferredFileWriter::Write write) {
    m_writer->setWrite(std::move(write));
}

void Mailer::startRun() {
    // The task is not kept; the run carries on by itself. m_sending makes a second call return at
    // once while it does.
    sendDue(QDateTime::currentDateTimeUtc());
}

// The settings as JSON, followed by the key. Two equal signatures mean that neither has changed
// since the provider refused the key.
QString Mailer::signature(const QString& key) const {
    return QString::fromUtf8(Omberly::JSONEncoder(false).encode(config)) + u'|' + key;
}

// One pass over the outbox. The time given stays fixed for the pass, so an item that falls due
// while others are being sent waits for the next one, and delays count from the start of the pass.
QCoro::Task<> Mailer::sendDue(QDateTime now) {
    if (m_sending) {
        co_return;
    }
    // Held while the key is read, so that one run at a time also holds for the read.
    m_sending = true;
    const QPointer<Mailer> self(this);
    auto reading = readKey();
    const std::optional<QString> key = co_await reading;
    if (!self) {
        co_return;
    }
    if (!isConfigured() || !key || key->isEmpty()) {
        // Each early return has to release the flag while the mailer exists, or no later run would
        // start.
        m_sending = false;
        co_return;
    }
    if (m_paused) {
        // With the same key and settings the provider would refuse again, so nothing is sent. The
        // pause is kept in memory only, as the file holds just the items, and a restarted booth
        // therefore tries once more.
        if (m_pausedSignature && *m_pausedSignature == signature(*key)) {
            m_sending = false;
            co_return;
        }
        // The key or the settings changed since the refusal: everything waiting goes out now.
        m_paused = false;
        m_pausedSignature.reset();
        m_lastError.reset();
        for (OutboxItem& item : m_outbox) {
            // Waiting times from earlier failures are cancelled too, since they were earned under
            // the old settings.
            item.nextAttempt = now;
        }
        m_writer->schedule();
        emit changed();
    }

    // The loop walks over a copy, because m_outbox can gain and lose items during each wait.
    // Changes are made to the live list, where the item is looked up again by its id.
    const QList<OutboxItem> snapshot = m_outbox;
    qCDebug(lcDelivery).noquote() << QStringLiteral("Mailer: a pass over an outbox of ") +
                                         QString::number(snapshot.size());
    const auto indexOf = [this](const QUuid& id) {
        const auto found = std::find_if(m_outbox.cbegin(), m_outbox.cend(),
                                        [&id](const OutboxItem& item) { return item.id == id; });
        // -1 means the item has gone. An index is good only until the next co_await or removal.
        return found == m_outbox.cend() ? qsizetype(-1) : qsizetype(found - m_outbox.cbegin());
    };
    for (const OutboxItem& queued : snapshot) {
        // An item not on disk yet waits: its guest may still hear that it could not be queued.
        if (queued.nextAttempt > now || m_unwritten.contains(queued.id) || indexOf(queued.id) < 0) {
            continue;
        }
        // Age is tested only for items that are due, before a request is made. The last error
        // comes from the live item and has to be read before the removal below.
        if (queued.queuedAt && queued.queuedAt->msecsTo(now) > maxAgeSeconds * 1000) {
            const std::optional<QString> last = m_outbox[indexOf(queued.id)].lastError;
            m_outbox.removeIf([&queued](const OutboxItem& item) { return item.id == queued.id; });
            m_lastError = QStringLiteral("Gave up emailing ") + queued.to +
                          QStringLiteral(" after a week: ") + last.value_or(QStringLiteral("no reply"));
            qCInfo(lcDelivery).noquote() << "Mailer: gave up an email queued a week ago";
            m_writer->schedule();
            emit changed();
            continue;
        }
        auto attempting = send(queued, *key);
        const Outcome result = co_await attempting;
        if (!self) {
            co_return;
        }
        const qsizetype index = indexOf(queued.id);
        if (index < 0) {
            continue; // removed while its request was out
        }
        // False means the cause would stop the other items as well, so the pass ends early. The
        // write below still takes place.
        if (!apply(result, index, now, *key)) {
            break;
        }
    }
    // One write for the whole run (longer runs have written every few seconds on the way).
    const QFuture<Platform::DeferredFileWriter::Result> writing = m_writer->flush();
    co_await writing;
    if (self) {
        m_sending = false;
    }
}

// Carries an outcome into the outbox and returns whether the run should go on. The index has to be
// valid, looked up after the last wait.
bool Mailer::apply(const Outcome& result, qsizetype index, const QDateTime& now, const QString& key) {
    using Kind = Outcome::Kind;
    OutboxItem& item = m_outbox[index];
    // Copied because removeAt() below leaves the item reference dangling, while the messages still
    // need the address.
    const QString to = item.to;
    const QString& m = result.message;
    bool goOn = true;
    switch (result.kind) {
    case Kind::sent:
        m_outbox.removeAt(index);
        ++m_sentCount;
        m_lastError.reset();
        qCInfo(lcDelivery).noquote() << QStringLiteral("Mailer: sent an email through ") +
                                            displayName(config.provider);
        break;
    case Kind::undeliverable:
        m_outbox.removeAt(index);
        m_lastError = QStringLiteral("Couldn't email ") + to + QStringLiteral(": ") + m;
        qCWarning(lcDelivery).noquote() << "Mailer: dropped an email that can't be delivered";
        break;
    case Kind::rejected: {
        // Rejections are counted apart from attempts, so network failures never bring an item
        // closer to being dropped. The first and second rejection each put it off by 600 seconds;
        // the third removes it.
        const qint64 rejections = oneMore(item.rejections.value_or(0));
        item.rejections = rejections;
        item.lastError = m;
        if (rejections < kMaxRejections) {
            item.nextAttempt = now.addSecs(kRejectionDelaySeconds);
            m_lastError = m + QStringLiteral(" — will try ") + to + QStringLiteral(" again");
        } else {
            m_outbox.removeAt(index);
            m_lastError = QStringLiteral("Couldn't email ") + to + QStringLiteral(": ") + m;
        }
        qCWarning(lcDelivery).noquote() << QStringLiteral("Mailer: the provider rejected an email (%1 of %2)")
                                               .arg(rejections)
                                               .arg(kMaxRejections);
        break;
    }
    case Kind::keyRefused:
        item.lastError = m;
        // The item keeps its place and its counts, as the refusal says nothing about the message.
        // The signature stored next lets a later run notice that the key or the settings changed.
        m_paused = true;
        m_pausedSignature = signature(key);
        m_lastError = displayName(config.provider) +
                      QStringLiteral(" rejected the API key — fix it in settings; ") +
                      pluralWaiting(m_outbox.size()) + QStringLiteral(" waiting. (") + m + u')';
        qCWarning(lcDelivery).noquote()
            << "Mailer: the API key was refused; the outbox waits for new settings";
        goOn = false;
        break;
    case Kind::retry:
        item.attempts = oneMore(item.attempts);
        item.lastError = m;
        // Counts from the raised number: the first failure waits 30 seconds, the second 60.
        item.nextAttempt = now.addSecs(backoffSeconds(item.attempts));
        m_lastError = m;
        qCWarning(lcDelivery).noquote()
            << QStringLiteral("Mailer: ") + m + QStringLiteral("; trying again later");
        break;
    case Kind::unreachable: {
        item.attempts = oneMore(item.attempts);
        const QDateTime next = now.addSecs(backoffSeconds(item.attempts));
        // Without a network nothing else due would get through either.
        for (OutboxItem& other : m_outbox) {
            if (other.nextAttempt <= now) {
                other.nextAttempt = next;
                other.lastError = m;
            }
        }
        m_lastError = m;
        qCWarning(lcDelivery).noquote() << QStringLiteral("Mailer: the provider can't be reached: ") + m;
        goOn = false;
        break;
    }
    }
    m_writer->schedule();
    emit changed();
    return goOn;
}

QCoro::Task<Mailer::Outcome> Mailer::send(OutboxItem item, QString key) {
    // The settings and the transport are handed over at the time of the call, so a change made
    // during the request applies from the next item on.
    return attempt(std::move(item), std::move(key), config, m_http);
}

// Sends a sample photo at once, past the outbox, so a failed test leaves no item behind and does
// not touch m_lastError or the pause. Returns nothing on success, else a text for the operator.
QCoro::Task<std::optional<QString>> Mailer::sendTest(QString to) {
    const std::optional<QString> address = ContactValidation::email(to);
    if (!address) {
        co_return QStringLiteral("Type the address the test should go to.");
    }
    const QPointer<Mailer> self(this);
    auto reading = readKey();
    const std::optional<QString> key = co_await reading;
    if (!self || !isConfigured() || !key || key->isEmpty()) {
        co_return QStringLiteral("Fill in the From address and paste the API key, then press Save.");
    }
    // The mailer is not used after these copies, so the waits below need no further check that it
    // still exists.
    const EmailConfig used = config;
    const std::shared_ptr<HTTPTransport> http = m_http;
    const QString provider = displayName(used.provider);

    // A folder of our own: no other user can put anything in the photo's place before it is sent.
    const QTemporaryDir folder;
    // The folder object lives in the coroutine until it returns, which keeps the photo in place
    // for as long as attempt() may read it.
    const QString path = folder.filePath(kTestPhotoName);
    bool made = false;
    if (folder.isValid()) {
        const QFuture<bool> making = QtConcurrent::run([path] {
            const std::optional<QByteArray> photo = samplePhoto();
            // writeFileAtomically returns an error, so the photo is made only when there is a
            // picture and no error.
            return photo && !Platform::writeFileAtomically(path, *photo);
        });
        made = co_await making;
    }
    if (!made) {
        co_return QStringLiteral("Couldn't make the sample photo.");
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    OutboxItem item;
    item.to = *address;
    item.attachmentPath = path;
    item.eventName = QStringLiteral("Lumabo test");
    item.attempts = 0;
    item.rejections = 0;
    item.nextAttempt = now;
    item.queuedAt = now;
    auto attempting = attempt(item, *key, used, http);
    const Outcome result = co_await attempting;

    using Kind = Outcome::Kind;
    const QString& m = result.message;
    switch (result.kind) {
    case Kind::sent:
        co_return std::nullopt;
    case Kind::rejected:
        co_return provider + QStringLiteral(" refused the email: ") + m +
            QStringLiteral(". Check that the From address is verified with ") + provider + u'.';
    case Kind::undeliverable:
        co_return QStringLiteral("Couldn't send: ") + m + u'.';
    case Kind::keyRefused:
        co_return provider + QStringLiteral(" refused the API key (") + m +
            QStringLiteral("). Copy the whole key again and press Save.");
    case Kind::retry:
    case Kind::unreachable:
        break;
    }
    co_return QStringLiteral("Couldn't reach ") + provider + QStringLiteral(": ") + m +
        QStringLiteral(". Check the internet connection and try again.");
}

// The wait after the given number of failures: 30, 60, 120, 240 and 480 seconds for one to five.
// The sixth would be 960 and is cut to 600. The limit on doublings keeps the shift within range
// for a huge count from a file: 30 shifted by ten is 30720, cut to 600 as well.
qint64 Mailer::backoffSeconds(qint64 attempts) {
    const qint64 doublings = attempts <= 1 ? 0 : std::min(attempts - 1, kBackoffMaxDoublings);
    return std::min(kBackoffBaseSeconds << doublings, kBackoffCapSeconds);
}

// Builds the whole request from its arguments, without files or mailer state, which lets prepare()
// call it on a pool thread.
HTTPRequest Mailer::request(const OutboxItem& item, const EmailConfig& config, const QString& apiKey,
                            const QByteArray& attachment, const QString& filename) {
    QString subject = config.subject;
    subject.replace(kPlaceholder, item.eventName);
    QString text = config.body;
    text.replace(kPlaceholder, item.eventName);
    // Added after the placeholder was replaced, so the link goes out exactly as it was given.
    if (item.link) {
        text += kLinkSentence + *item.link;
    }
    // JSON can't hold raw bytes. Base64 makes four characters of every three bytes, so the request
    // is about a third larger than the photo.
    const QString content = QString::fromLatin1(attachment.toBase64());
    const QString type = filename.toLower().endsWith(QStringLiteral(".gif")) ? QStringLiteral("image/gif")
                                                                             : QStringLiteral("image/jpeg");
    // Gives "Name <address>", or the address alone when no name is set. Quoting is needed because
    // name and address share one string here; the sendgrid body has separate fields and takes the
    // name as it is.
    const QString from =
        config.fromName.isEmpty()
            ? config.fromAddress
            : QString(quotedDisplayName(config.fromName) + QStringLiteral(" <") + config.fromAddress + u'>');
    QString htmlText = text;
    // The HTML shows the link as a button, so the sentence with the bare address is taken out of
    // its text. The plain text part keeps it.
    htmlText.replace(item.link ? QString(kLinkSentence + *item.link) : kLinkSentence, QString());
    const QString html = htmlBody(htmlText, item.eventName, item.accentHex, item.link);

    QJsonObject body;
    switch (config.provider) {
    case EmailProvider::resend:
        body = QJsonObject{
            {QStringLiteral("from"), from},
            {QStringLiteral("to"), QJsonArray{item.to}},
            {QStringLiteral("subject"), subject},
            {QStringLiteral("text"), text},
            {QStringLiteral("html"), html},
            {QStringLiteral("attachments"), QJsonArray{QJsonObject{{QStringLiteral("filename"), filename},
                                                                   {QStringLiteral("content"), content}}}},
        };
        break;
    case EmailProvider::postmark:
        body = QJsonObject{
            {QStringLiteral("From"), from},
            {QStringLiteral("To"), item.to},
            {QStringLiteral("Subject"), subject},
            {QStringLiteral("TextBody"), text},
            {QStringLiteral("HtmlBody"), html},
            {QStringLiteral("MessageStream"), QStringLiteral("outbound")},
            {QStringLiteral("Attachments"), QJsonArray{QJsonObject{{QStringLiteral("Name"), filename},
                                                                   {QStringLiteral("Content"), content},
                                                                   {QStringLiteral("ContentType"), type}}}},
        };
        break;
    case EmailProvider::sendgrid: {
        QJsonObject sender{{QStringLiteral("email"), config.fromAddress}};
        // An empty name is left out instead of being sent as an empty field.
        if (!config.fromName.isEmpty()) {
            sender.insert(QStringLiteral("name"), config.fromName);
        }
        body = QJsonObject{
            {QStringLiteral("personalizations"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("to"), QJsonArray{QJsonObject{{QStringLiteral("email"), item.to}}}}}}},
            {QStringLiteral("from"), sender},
            {QStringLiteral("subject"), subject},
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text/plain")},
                                    {QStringLiteral("value"), text}},
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("text/html")},
                                    {QStringLiteral("value"), html}}}},
            {QStringLiteral("attachments"), QJsonArray{QJsonObject{
                                                {QStringLiteral("content"), content},
                                                {QStringLiteral("filename"), filename},
                                                {QStringLiteral("type"), type},
                                                {QStringLiteral("disposition"), QStringLiteral("attachment")},
                                            }}},
        };
        break;
    }
    }

    const ProviderAPI provider = api(config.provider);
    HTTPRequest request;
    request.url = QUrl(provider.base + provider.path);
    request.method = "POST"_ba;
    request.timeout = kRequestTimeout;
    request.setHeader("Content-Type"_ba, "application/json"_ba);
    request.setHeader("Accept"_ba, "application/json"_ba);
    request.setHeader(provider.keyHeader, (provider.bearer ? "Bearer "_ba : QByteArray()) + apiKey.toUtf8());
    // QJsonDocument writes every object's keys in sorted order.
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// Builds the HTML part with its styles written on the elements. Title, text and link are escaped;
// the text is otherwise plain, so markup in the configured body shows up as typed.
QString Mailer::htmlBody(const QString& text, const QString& title, const std::optional<QString>& accentHex,
                         const std::optional<QString>& link) {
    const std::optional<quint32> rgb = Omberly::parseHexColor(accentHex);
    // The colour is written anew from the parsed number, padded to six digits: 0x0A1B2C gives
    // "#0A1B2C". The item's own string therefore never gets into the style attribute.
    const QString accent = rgb ? QString(u'#' + QStringLiteral("%1").arg(*rgb, 6, 16, QChar(u'0')).toUpper())
                               : kMailDefaultAccent;
    const QString style =
        QStringLiteral("margin:22px 0 0;display:inline-block;background:") + accent +
        QStringLiteral(";color:#ffffff;border-radius:999px;padding:12px 22px;font-weight:700;"
                       "font-size:15px;text-decoration:none");
    // With a link the coloured pill is a button that leads to the photos, and a small line
    // mentions the attachment. Without one the same pill only says that the photo is attached.
    const QString closing =
        link ? QString(QStringLiteral("<a href=\"") + escapeHTML(*link) + QStringLiteral("\" style=\"") +
                       style +
                       QStringLiteral("\">See and save all your photos</a><p style=\"margin:14px 0 0;"
                                      "font-size:13px;color:#9a928a\">Your photo is attached too.</p>"))
             : QString(QStringLiteral("<p style=\"") + style +
                       QStringLiteral("\">\U0001F4CE Your photo is attached</p>"));
    QString paragraphs;
    // Each line becomes a paragraph and empty lines vanish, as the paragraphs bring their own
    // spacing: "Hi", an empty line and "Bye" give two. A line that is just the link is skipped
    // because the button has it.
    for (const QString& piece : text.split(u'\n')) {
        if (piece.isEmpty() || (link && piece == *link)) {
            continue;
        }
        paragraphs +=
            QStringLiteral("<p style=\"margin:0 0 14px;font-size:16px;line-height:1.5;color:#3a3530\">") +
            escapeHTML(piece) + QStringLiteral("</p>");
    }
    const QString head =
        QStringLiteral("<!doctype html><html><body style=\"margin:0;padding:0;background:#f4f1ec\">\n"
                       "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                       "style=\"background:#f4f1ec;padding:32px 12px\">\n"
                       "<tr><td align=\"center\">\n"
                       "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                       "style=\"max-width:520px;background:#ffffff;border-radius:18px;overflow:hidden;"
                       "font-family:-apple-system,Helvetica,Arial,sans-serif\">\n"
                       "<tr><td style=\"background:");
    const QString middle = QStringLiteral(";height:8px;font-size:0;line-height:0\">&nbsp;</td></tr>\n"
                                          "<tr><td style=\"padding:32px 32px 8px\"><h1 style=\"margin:0 0 "
                                          "18px;font-size:26px;color:#1d1a17\">");
    const QString foot =
        QStringLiteral("</td></tr>\n"
                       "<tr><td style=\"padding:26px 32px 30px;font-size:12px;color:#9a928a\">"
                       "Sent from the photo booth with Lumabo.</td></tr>\n"
                       "</table></td></tr></table></body></html>");
    return head + accent + middle + escapeHTML(title) + QStringLiteral("</h1>") + paragraphs + u'\n' +
           closing + foot;
}

// Draws a light picture with a dark rectangle that leaves a border of 40 pixels on every side,
// such as 600 - (40 + 520) = 40 on the right. Returns nothing when the image can't be allocated or
// encoded.
std::optional<QByteArray> Mailer::samplePhoto() {
    QImage image(600, 400, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    image.fill(QColor::fromRgbF(0.98f, 0.965f, 0.925f));
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is read below.
        QPainter painter(&image);
        painter.fillRect(QRect(40, 40, 520, 320), QColor::fromRgbF(0.055f, 0.051f, 0.047f));
    }
    // If no thumbnail can be made, the drawing itself is encoded; it is already 600 pixels wide.
    const QImage scaled = ImageIOUtil::thumbnail(image, 600).value_or(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(70);
    if (!writer.write(scaled) || bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace Snapwell

#include "moc_Mailer.cpp"
