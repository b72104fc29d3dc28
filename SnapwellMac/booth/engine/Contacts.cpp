#include "booth/engine/Contacts.h"

#include "Omberly/ActivityEntry.h"
#include "booth/engine/ConsentText.h"
#include "booth/engine/GuestNotes.h"
#include "delivery/ContactValidation.h"
#include "delivery/Mailer.h"
#include "online/OnlineSharing.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace Snapwell {

namespace {

// A guest can send one result to a small group, not to a mailing list.
constexpr qsizetype kMaxSessionEmails = 3;
constexpr qsizetype kMaxSessionPhones = 3;

const QString& kTickFirst = GuestNotes::tickFirst();
const QString& kBadEmail = GuestNotes::badEmail();
const QString& kTooManyEmails = GuestNotes::tooManyEmails();
const QString& kBadPhone = GuestNotes::badPhone();
const QString& kTooManyPhones = GuestNotes::tooManyPhones();
const QString kPhoneThanks = QStringLiteral("Thanks! The host may text you your photo.");
const QString& kContactFailed = GuestNotes::contactFailed();
const QString& kPhoneNotSaved = GuestNotes::phoneNotSaved();
const QString& kEmailNotQueued = GuestNotes::emailNotQueued();

// The answer to a send that was told at once.
QFuture<void> answered() {
    return QtFuture::makeReadyFuture();
}

std::shared_ptr<QPromise<void>> pendingAnswer() {
    auto answer = std::make_shared<QPromise<void>>();
    answer->start();
    return answer;
}

} // namespace

Contacts::Contacts(SessionHost& engine, ContactState& state) : m_engine(engine), m_state(state) {}

void Contacts::setNote(const QString& note) {
    m_state.contactNote = note;
    m_engine.markChanged();
}

std::optional<EventStore::Consent> Contacts::consentRecord(const ContactConsent& consent) {
    EventStore::Consent record;
    const Omberly::EventSettings& settings = m_engine.booth().activeEvent.settings;
    // The text the guest's sheet showed, to the character.
    if (const std::optional<QString> consentText = ConsentText::shown(settings.consentText)) {
        if (!consent.agreed) {
            setNote(kTickFirst);
            return std::nullopt;
        }
        record.text = *consentText;
    }
    if (ConsentText::shown(settings.optInText)) {
        record.marketing = consent.optIn;
    }
    return record;
}

QFuture<void> Contacts::sendEmail(const QString& address, const ContactConsent& consent) {
    const std::optional<EventStore::Consent> record = consentRecord(consent);
    if (!record) {
        return answered();
    }
    const std::optional<QString> email = ContactValidation::email(address);
    if (!email) {
        setNote(kBadEmail);
        return answered();
    }
    if (m_state.sessionEmails.contains(*email)) {
        setNote(QStringLiteral("Already sending it to ") + ContactValidation::masked(*email));
        return answered();
    }
    if (m_state.sessionEmails.size() >= kMaxSessionEmails) {
        setNote(kTooManyEmails);
        return answered();
    }
    EventStore& events = m_engine.events();
    const std::optional<SessionHost::SavedSession> saved = m_engine.archiveSession();
    const std::optional<QString> photos = saved ? events.photosDir(saved->eventID) : std::nullopt;
    if (!saved || !photos) {
        setNote(kContactFailed);
        return answered();
    }
    const QString& name = saved->name;
    const QString& eventID = saved->eventID;
    const QString folder = *photos + u'/' + name;
    const QString animation = folder + QStringLiteral("/collage.gif");
    const QString attachment =
        QFileInfo::exists(animation) ? animation : folder + QStringLiteral("/collage.jpg");

    const Omberly::Event& live = m_engine.booth().activeEvent;
    const std::optional<QString>& title = live.branding.title;
    const QString eventName = title && !title->isEmpty() ? *title : live.name;
    std::optional<QString> link;
    if (m_engine.resolvedSettings(eventID).cloudUpload) {
        link = m_engine.online().cloudShareLink(eventID, name);
    }
    // Taken now, so that the address typed again while its e-mail is being written counts as sent.
    m_state.sessionEmails.append(*email);
    ++m_queueing;
    Answer answer = pendingAnswer();
    QFuture<void> told = answer->future();
    queueEmail(QPointer<QObject>(m_engine.lifetime()), this, *email, eventID, name, *record, attachment,
               eventName, live.branding.accentHex, link, m_engine.setup().sessionToken, std::move(answer));
    return told;
}

QCoro::Task<> Contacts::queueEmail(QPointer<QObject> engine, Contacts* self, QString email, QString eventID,
                                   QString session, EventStore::Consent record, QString attachment,
                                   QString eventName, std::optional<QString> accentHex,
                                   std::optional<QString> link, qint64 token, Answer answer) {
    auto queueing = self->m_engine.mailer().enqueue(email, attachment, eventName, accentHex, link);
    const bool queued = co_await queueing;
    // The engine owns its parts: while it exists, so does `self`.
    if (!engine) {
        co_return;
    }
    ContactState& state = self->m_state;
    const bool current = token == self->m_engine.setup().sessionToken;
    if (!queued) {
        --self->m_queueing;
        // Only in memory, it would be gone at the next start: the guest hears so, and no contact row
        // claims an e-mail that never left.
        if (current) {
            state.sessionEmails.removeAll(email);
            self->setNote(kEmailNotQueued);
        }
        self->m_engine.markChanged();
        answer->finish();
        co_return;
    }
    if (current) {
        self->setNote(QStringLiteral("Sending it to ") + ContactValidation::masked(email));
    }
    answer->finish();
    // The e-mail leaves whatever becomes of its row; the row takes its turn on the file work, which
    // alone writes the contacts file. The store outlives the file work's jobs.
    EventStore* events = &self->m_engine.events();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QFuture<void> writing = self->m_engine.enqueueFileWork([events, eventID, session, email, record, now] {
        events->appendContact(eventID, session, QStringLiteral("email"), email, record);
        events->log(ActivityEntry(now, ActivityEntry::Kind::email, session), eventID);
    });
    co_await writing;
    if (engine) {
        --self->m_queueing;
    }
}

QFuture<void> Contacts::leavePhone(const QString& number, const ContactConsent& consent) {
    const std::optional<EventStore::Consent> record = consentRecord(consent);
    if (!record) {
        return answered();
    }
    const std::optional<QString> phone = ContactValidation::phone(number);
    if (!phone) {
        setNote(kBadPhone);
        return answered();
    }
    if (m_state.sessionPhones.contains(*phone)) {
        setNote(kPhoneThanks);
        return answered();
    }
    if (m_state.sessionPhones.size() >= kMaxSessionPhones) {
        setNote(kTooManyPhones);
        return answered();
    }
    const std::optional<SessionHost::SavedSession> saved = m_engine.archiveSession();
    if (!saved) {
        setNote(kContactFailed);
        return answered();
    }
    // Taken now, so that the number typed again while it is being written counts as left.
    m_state.sessionPhones.append(*phone);
    ++m_saving;
    auto written = std::make_shared<bool>(false);
    EventStore* events = &m_engine.events();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QFuture<void> writing =
        m_engine.enqueueFileWork([events, written, eventID = saved->eventID, session = saved->name,
                                  number = *phone, record = *record, now] {
            *written = events->appendContact(eventID, session, QStringLiteral("phone"), number, record);
            // The report counts the numbers by these entries: none for one that is not on disk.
            if (*written) {
                events->log(ActivityEntry(now, ActivityEntry::Kind::phone, session), eventID);
            }
        });
    Answer answer = pendingAnswer();
    QFuture<void> told = answer->future();
    savePhone(QPointer<QObject>(m_engine.lifetime()), this, std::move(writing), std::move(written), *phone,
              m_engine.setup().sessionToken, std::move(answer));
    return told;
}

QCoro::Task<> Contacts::savePhone(QPointer<QObject> engine, Contacts* self, QFuture<void> writing,
                                  std::shared_ptr<bool> written, QString phone, qint64 token, Answer answer) {
    co_await writing;
    // The engine owns its parts: while it exists, so does `self`.
    if (!engine) {
        co_return;
    }
    --self->m_saving;
    if (token != self->m_engine.setup().sessionToken) {
        answer->finish();
        co_return; // the guest has gone; the next one hears nothing of it
    }
    if (!*written) {
        // Not on disk: the host would never see it. The guest hears so, keeps what they typed, and may
        // leave the number again.
        self->m_state.sessionPhones.removeAll(phone);
        self->setNote(kPhoneNotSaved);
    } else {
        self->setNote(kPhoneThanks);
    }
    answer->finish();
}

} // namespace Snapwell
