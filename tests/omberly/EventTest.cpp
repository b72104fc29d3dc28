/*
 * Checks how an Event is built, written as JSON, read back with defaults, compared, hashed and
 * given an id. Most cases start from one of two helpers: one returns a populated value through the
 * constructor, the other sends literal JSON through the BoothJSON decoder. The two paths differ on
 * purpose, since the constructor cuts times to whole seconds while the decoder keeps a fraction.
 * Tests that call makeID first pin the process's time zone, because the day in an id is a local
 * one.
 */
#include "Omberly/Event.h"
#include "Omberly/BoothJSON.h"
#include "Omberly/Slug.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <ctime>
#include <functional>

using namespace Omberly;

namespace {

// Takes literals with or without milliseconds; the trailing "Z" is what makes the result UTC. A
// text Qt cannot parse gives an invalid QDateTime, not an error.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// The values are picked for the tests below: both times carry a fraction to be cut, the two layout
// ids differ so that swapping them is a change, and copies and the subtitle stay unset so that
// setting either one is a change.
Event sampleEvent() {
    EventSettings settings;
    settings.countdown = 5;
    settings.printMode = PrintMode::off;
    return Event(QStringLiteral("2025-06-14-summer-party-k3x9"), QStringLiteral("Summer Party"),
                 utc("2025-06-14T12:00:00.900Z"), {QStringLiteral("classic"), QStringLiteral("strip")},
                 settings, EventBranding{.title = QStringLiteral("Welcome!")},
                 utc("2025-05-01T08:30:15.250Z"));
}

Event decodedEvent(const char* json) {
    return BoothJSON::decoder().decode<Event>(QByteArray(json));
}

// Runs the body with the process's local time zone set to `zone`.
class LocalTimeZone {
public:
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether TZ
    // existed is kept separately.
    explicit LocalTimeZone(const char* zone)
        : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // The C library caches the zone, so it has to be told to read TZ again after each change.
        tzset();
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so the
    // next test sees the zone it would have had.
    ~LocalTimeZone() {
        if (m_wasSet) {
            qputenv("TZ", m_saved);
        } else {
            // An empty TZ is not the same as none: it can select UTC in place of the system's
            // zone.
            qunsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the environment a second time, possibly in the middle of another
    // object's scope.
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    QByteArray m_saved;
    bool m_wasSet;
};

} // namespace

TEST(Event, ConstructorFloorsTimesToWholeSeconds) {
    const Event e = sampleEvent();
    // The sample's 12:00:00.900 becomes 12:00:00; rounding to the nearest second would give
    // 12:00:01 and fail here.
    EXPECT_EQ(e.date, utc("2025-06-14T12:00:00Z"));
    EXPECT_EQ(e.createdAt, utc("2025-05-01T08:30:15Z"));
    const QByteArray json = BoothJSON::encoder().encode(e);
    // The round trip can be exact because the constructor has already dropped the fraction that
    // the written form has no room for.
    EXPECT_EQ(BoothJSON::decoder().decode<Event>(json), e);
    EXPECT_EQ(BoothJSON::decoder().decode<Event>(BoothJSON::compactEncoder().encode(e)), e);
}

TEST(Event, JSONWritesAllSevenMembers) {
    Event bare(QStringLiteral("e1"), QString(), utc("2025-06-14T12:00:00Z"), {}, {}, {},
               utc("2025-06-14T12:00:00Z"));
    // Nothing is left out when empty: a null name is written as "", and settings or branding
    // without overrides as {}. Members come in alphabetical order.
    EXPECT_EQ(BoothJSON::compactEncoder().encode(bare),
              QByteArray(R"({"branding":{},"createdAt":"2025-06-14T12:00:00Z","date":"2025-06-14T12:00:00Z",)"
                         R"("id":"e1","layoutIDs":[],"name":"","settings":{}})"));
}

TEST(Event, ReadingOnlyAnIdFillsEveryDefault) {
    // Floored so that a default date cut to whole seconds still passes: at 10:00:00.700 such a
    // date is 10:00:00, which is earlier than the unfloored clock.
    const QDateTime before = wholeSeconds(QDateTime::currentDateTimeUtc());
    const Event e = decodedEvent(R"({"id": "only-id"})");
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(e.id, QStringLiteral("only-id"));
    EXPECT_EQ(e.name, QStringLiteral("Untitled event"));
    EXPECT_GE(e.date, before);
    EXPECT_LE(e.date, after);
    // Compared exactly, so the creation time has to follow the date and not come from a second
    // look at the clock.
    EXPECT_EQ(e.createdAt, e.date);
    EXPECT_TRUE(e.layoutIDs.isEmpty());
    EXPECT_EQ(e.settings, EventSettings{});
    EXPECT_EQ(e.branding, EventBranding{});
}

// Each top-level member falls back by itself, but a list or nested object is taken whole or not at
// all.
TEST(Event, ReadingFallsBackMemberByMember) {
    struct Case {
        const char* json;
        std::function<void(const Event&)> check;
    };
    const Case cases[] = {
        {R"({"id": "a", "name": null})",
         [](const Event& e) {
             EXPECT_EQ(e.name, QStringLiteral("Untitled event"));
         }},
        {R"({"id": "a", "name": 42})",
         [](const Event& e) {
             EXPECT_EQ(e.name, QStringLiteral("Untitled event"));
         }},
        {R"({"id": "a", "name": ""})",
         [](const Event& e) {
             // An empty name that is present counts as a name and is kept; the default is for
             // missing, null or wrongly typed ones.
             EXPECT_EQ(e.name, QString());
         }},
        {R"({"id": "a", "date": "2025-06-14T12:00:00Z"})",
         [](const Event& e) {
             EXPECT_EQ(e.createdAt, utc("2025-06-14T12:00:00Z"));
         }},
        {R"({"id": "a", "date": "2025-06-14T12:00:00Z", "createdAt": "soon"})",
         [](const Event& e) {
             EXPECT_EQ(e.createdAt, utc("2025-06-14T12:00:00Z"));
         }},
        {R"({"id": "a", "layoutIDs": ["x", 3]})",
         [](const Event& e) {
             // The valid "x" goes too: one element that is not a string discards the list.
             EXPECT_TRUE(e.layoutIDs.isEmpty());
         }},
        {R"({"id": "a", "layoutIDs": "x"})",
         [](const Event& e) {
             EXPECT_TRUE(e.layoutIDs.isEmpty());
         }},
        {R"({"id": "a", "layoutIDs": ["x", "y"]})",
         [](const Event& e) {
             EXPECT_EQ(e.layoutIDs, (QList<QString>{QStringLiteral("x"), QStringLiteral("y")}));
         }},
        // One bad setting drops every override.
        {R"({"id": "a", "settings": {"countdown": "5", "copies": 2}})",
         [](const Event& e) {
             EXPECT_EQ(e.settings, EventSettings{});
         }},
        {R"({"id": "a", "settings": {"printMode": 1, "copies": 2}})",
         [](const Event& e) {
             // A number is the wrong JSON type, so it costs the whole object, copies included,
             // unlike an unknown mode name.
             EXPECT_EQ(e.settings, EventSettings{});
         }},
        // An unknown print mode is not an error: the other settings stay.
        {R"({"id": "a", "settings": {"printMode": "sometimes", "copies": 2}})",
         [](const Event& e) {
             EXPECT_EQ(e.settings.printMode, PrintMode::manual);
             EXPECT_EQ(e.settings.copies, 2);
         }},
        {R"({"id": "a", "name": "Kept", "branding": {"title": 5, "subtitle": "x"}})",
         [](const Event& e) {
             // The title's wrong type takes the readable subtitle with it, while the name outside
             // the object survives.
             EXPECT_EQ(e.branding, EventBranding{});
             EXPECT_EQ(e.name, QStringLiteral("Kept"));
         }},
        {R"({"id": "a", "branding": null, "settings": []})",
         [](const Event& e) {
             EXPECT_EQ(e.branding, EventBranding{});
             EXPECT_EQ(e.settings, EventSettings{});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(decodedEvent(c.json));
    }
}

TEST(Event, ReadingKeepsTimesAsWritten) {
    const Event e = decodedEvent(R"({"id": "a", "date": "2025-06-14T12:00:00.500Z"})");
    // Decoding does not floor as the constructor does, so code comparing a decoded event with a
    // constructed one can meet a difference below a second.
    EXPECT_EQ(e.date, utc("2025-06-14T12:00:00.500Z"));
}

TEST(Event, OnlyAMissingOrUnreadableIdFails) {
    for (const char* bad :
         {R"({"name": "No id"})", R"({"id": null})", R"({"id": 7})", R"([{"id": "a"}])", R"("a")"}) {
        EXPECT_THROW(decodedEvent(bad), DecodingError) << bad;
    }
}

TEST(Event, EqualityAndHashingCoverEveryField) {
    const Event base = sampleEvent();
    // One change for each of the seven members, each applied alone to a fresh copy. A new member
    // needs an entry here, or leaving it out of operator== or qHash goes unnoticed. The subtitle
    // entry sets an empty text where the base has none, so the two must count as different.
    const std::function<void(Event&)> changes[] = {
        [](Event& e) { e.id += u'x'; },
        [](Event& e) { e.name.clear(); },
        [](Event& e) { e.date = e.date.addSecs(1); },
        [](Event& e) {
            // Same ids in reverse order: the order of layouts is part of the value.
            e.layoutIDs = {e.layoutIDs.last(), e.layoutIDs.first()};
        },
        [](Event& e) { e.settings.copies = 1; },
        [](Event& e) { e.branding.subtitle = QString(); },
        [](Event& e) { e.createdAt = e.createdAt.addSecs(-1); },
    };
    for (const auto& change : changes) {
        Event other = base;
        change(other);
        EXPECT_NE(other, base);
        // A hash may collide in general; for these fixed values a difference shows that the
        // changed field feeds the hash.
        EXPECT_NE(qHash(other), qHash(base));
    }
    const Event copy = sampleEvent();
    EXPECT_EQ(copy, base);
    // Equal events must agree under a nonzero seed too, as QSet hashes with a seed of its own.
    EXPECT_EQ(qHash(copy, 3), qHash(base, 3));
    EXPECT_EQ((QSet<Event>{base, copy}).size(), 1);
}

TEST(Event, MakeIDJoinsLocalDateSlugAndRandomSuffix) {
    const LocalTimeZone zone("UTC0");
    // The suffix alphabet has no 0, 1, i, l or o.
    const QRegularExpression shape(QStringLiteral("^2025-06-14-summer-party-[2-9a-hjkmnp-z]{4}$"));
    const QString id = Event::makeID(QStringLiteral("Summer Party"), utc("2025-06-14T12:00:00Z"));
    EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    EXPECT_TRUE(Slug::isSafeComponent(id));

    // A name with nothing usable for a slug falls back to "event".
    EXPECT_TRUE(
        Event::makeID(QStringLiteral("!!!"), utc("2025-06-14T12:00:00Z")).startsWith(u"2025-06-14-event-"));
    const QString longest = Event::makeID(QString(60, u'z'), utc("2025-06-14T12:00:00Z"));
    // 10 characters of date, a dash, the slug cut from 60 to 40, a dash and 4 of suffix make 56.
    EXPECT_EQ(longest.size(), 56);
    EXPECT_EQ(longest.mid(11, 40), QString(40, u'z'));
    EXPECT_TRUE(Slug::isSafeComponent(longest));
}

TEST(Event, MakeIDUsesTheLocalCalendarDay) {
    struct Case {
        const char* zone;
        const char* expectedDay;
    };
    // POSIX offsets count westward, so JST-9 is nine hours ahead of UTC and EST5 five behind:
    // 23:30Z is 08:30 on the 15th in the first and 18:30 on the 14th in the second.
    const Case cases[] = {{"UTC0", "2025-06-14"},
                          {"JST-9", "2025-06-15"},
                          {"EST5", "2025-06-14"}}; // POSIX forms: no tzdata needed
    for (const Case& c : cases) {
        // Scoped to the loop body, so each zone is undone before the next one is set.
        const LocalTimeZone zone(c.zone);
        const QString id = Event::makeID(QStringLiteral("Party"), utc("2025-06-14T23:30:00Z"));
        EXPECT_TRUE(id.startsWith(QString::fromLatin1(c.expectedDay) + u'-'))
            << c.zone << ": " << id.toStdString();
    }
}
