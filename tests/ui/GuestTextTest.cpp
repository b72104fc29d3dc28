// Texts of any length, from operators, event files and peers, reach the guest screens cut to what their
// places show: a title of megabytes held a worker for minutes, and a long message pushed the error
// screen's buttons off the screen.

#include "GuestEngineFixture.h"

#include "Omberly/BoothState.h"
#include "Omberly/JSONCoding.h"
#include "guest/AttractView.h"
#include "guest/ErrorView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/GuestText.h"
#include "uikit/Components.h"
#include "uikit/TextBox.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <variant>

using namespace Qt::StringLiterals;
using namespace Snapwell;
using GuestTest::keep;
using GuestTest::kScreens;
using GuestTest::render;
using GuestTest::sizeName;
using Omberly::BoothScreen;
using Omberly::BoothState;

namespace {

const QChar kEllipsis(0x2026);

// `words` said again and again, to about `size` characters.
QString repeated(const QString& words, qsizetype size) {
    QString text;
    text.reserve(size + words.size());
    while (text.size() < size) {
        text += words;
    }
    return text;
}

// A state in which every text has a value.
BoothState everyTextSet() {
    BoothState state = GuestModel::placeholderState();
    Omberly::Event& event = state.event;
    event.layoutIDs = {u"strip"_s};
    event.settings.printerName = u"Lobby printer"_s;
    event.settings.consentText = u"I agree"_s;
    event.settings.optInText = u"Send me news"_s;
    event.branding = {u"Title"_s,    u"Subtitle"_s, u"#112233"_s,   u"#445566"_s,
                      u"logo.png"_s, u"back.png"_s, u"start.png"_s, u"Go"_s};
    state.layouts = {Omberly::LayoutSummary(u"strip"_s, u"Strip"_s, u"Three in a row"_s, 600, 1800,
                                            {Omberly::SlotRect(50, 50, 500, 500)},
                                            Omberly::CaptureMode::photo)};
    state.shareURL = u"https://example.com/s/1"_s;
    state.errorMessage = u"Capture failed."_s;
    state.printLimitNote = u"One print each"_s;
    state.consentText = u"I agree"_s;
    state.optInText = u"Send me news"_s;
    state.contactNote = u"Sent"_s;
    state.printError = u"Out of paper"_s;
    return state;
}

// Where a value stands in a JSON document: object keys and array positions.
using Path = QList<std::variant<QString, qsizetype>>;

void stringsIn(const QJsonValue& value, const Path& at, QList<Path>& found) {
    if (value.isString()) {
        found.append(at);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            stringsIn(it.value(), Path(at) << it.key(), found);
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            stringsIn(array.at(i), Path(at) << i, found);
        }
    }
}

QJsonValue valueAt(const QJsonValue& value, const Path& path, qsizetype step = 0) {
    if (step == path.size()) {
        return value;
    }
    if (const auto* key = std::get_if<QString>(&path[step])) {
        return valueAt(value.toObject().value(*key), path, step + 1);
    }
    return valueAt(value.toArray().at(std::get<qsizetype>(path[step])), path, step + 1);
}

QJsonValue withValueAt(const QJsonValue& value, const Path& path, const QJsonValue& replacement,
                       qsizetype step = 0) {
    if (step == path.size()) {
        return replacement;
    }
    if (const auto* key = std::get_if<QString>(&path[step])) {
        QJsonObject object = value.toObject();
        object[*key] = withValueAt(object.value(*key), path, replacement, step + 1);
        return object;
    }
    QJsonArray array = value.toArray();
    const auto index = std::get<qsizetype>(path[step]);
    array[index] = withValueAt(array.at(index), path, replacement, step + 1);
    return array;
}

QString named(const Path& path) {
    QStringList parts;
    for (const auto& part : path) {
        parts << (std::holds_alternative<QString>(part) ? std::get<QString>(part)
                                                        : QString::number(std::get<qsizetype>(part)));
    }
    return parts.join(u'.');
}

} // namespace

TEST(CutText, KeepsWhatFitsAndMarksACut) {
    const QString face = u"\U0001F600"_s; // two UTF-16 units
    const struct {
        const char* what;
        QString text;
        qsizetype limit;
        QString shown;
    } cases[] = {
        {"short", u"Summer party"_s, 20, u"Summer party"_s},
        {"exactly the limit", u"abcde"_s, 5, u"abcde"_s},
        {"one over", u"abcdef"_s, 5, u"abcd"_s + kEllipsis},
        {"no blank before the mark", u"abc defgh"_s, 5, u"abc"_s + kEllipsis},
        {"line breaks stay", u"Anna\nBen"_s, 20, u"Anna\nBen"_s},
        {"a pair of units is not split", u"abc"_s + face + u"xyz"_s, 5, u"abc"_s + kEllipsis},
        {"a pair that fits stays", u"ab"_s + face + u"xyz"_s, 5, u"ab"_s + face + kEllipsis},
        {"empty", QString(), 5, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cutText(c.text, c.limit), c.shown);
    }
}

TEST(CutText, KeepsEachLetterWholeAsTheReaderSeesIt) {
    const QString france = u"\U0001F1EB\U0001F1F7"_s; // a flag: two letters of four units
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // joined: eight units
    const QString keycap = u"1\uFE0F\u20E3"_s;                              // digit, selector, keycap
    const QString england = u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s;
    const QString waving = u"\U0001F44B\U0001F3FD"_s; // a hand with its skin tone
    const QString acute = u"\u0301"_s;
    const QString thai = u"\u0E01\u0E34\u0E48"_s; // a consonant with its vowel and tone marks
    const struct {
        const char* what;
        QString text;
        qsizetype limit;
        QString shown;
    } cases[] = {
        {"a flag is not split", france + france + france, 7, france + kEllipsis},
        {"flags that fit stay", france + france, 8, france + france},
        {"joined emoji are not split", u"ab"_s + family + u"xyz"_s, 8, u"ab"_s + kEllipsis},
        {"joined emoji that fit stay", u"ab"_s + family + u"xyz"_s, 12,
         u"ab"_s + family + u"x"_s + kEllipsis},
        {"a keycap is not split", keycap + keycap, 5, keycap + kEllipsis},
        {"a tag flag is not split", u"a"_s + england + u"b"_s, 10, u"a"_s + kEllipsis},
        {"a skin tone stays with its hand", waving + waving + waving, 11, waving + waving + kEllipsis},
        {"an accent stays with its letter", u"Cafe"_s + acute + u" au lait"_s, 5, u"Caf"_s + kEllipsis},
        {"a letter with real marks stays whole", thai + thai, 10, thai + thai},
        {"a pile of marks keeps three", u"Z"_s + acute.repeated(20) + u"oe"_s, 50,
         u"Z"_s + acute.repeated(3) + u"oe"_s},
        {"each letter keeps three", QString(u"a"_s + acute.repeated(9)).repeated(3), 50,
         QString(u"a"_s + acute.repeated(3)).repeated(3)},
        {"a letter whose marks run past what is read is left out", u"H"_s + acute.repeated(10'000) + u"i"_s,
         10, QString(kEllipsis)},
        {"a cut pile keeps its letters whole", QString(u"a"_s + acute.repeated(9)).repeated(50), 10,
         QString(u"a"_s + acute.repeated(3)).repeated(2) + kEllipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = cutText(c.text, c.limit);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), c.limit);
        // Cut once, a text stays as it is.
        EXPECT_EQ(cutText(shown, c.limit), shown);
    }
}

TEST(GuestText, EveryTextOfTheStateIsCutToItsPlace) {
    const qsizetype longest = std::max({GuestText::title, GuestText::subtitle, GuestText::name,
                                        GuestText::message, GuestText::consent, GuestText::identifier});
    const QJsonValue full = Omberly::JSONCoder<BoothState>::encode(everyTextSet());
    QList<Path> texts;
    stringsIn(full, {}, texts);
    const QString huge(100'000, u'x');
    int cut = 0;
    int refused = 0;
    // Each text in turn is made huge: whatever a state can carry as text comes out no longer than the
    // longest place, whichever field it is (dates and names of cases are not free text: they don't read).
    for (const Path& path : texts) {
        SCOPED_TRACE(named(path).toStdString());
        BoothState state;
        try {
            state = Omberly::JSONCoder<BoothState>::decode(Omberly::JSONValue(withValueAt(full, path, huge)));
        } catch (const std::exception&) {
            continue;
        }
        if (valueAt(Omberly::JSONCoder<BoothState>::encode(state), path) != QJsonValue(huge)) {
            continue;
        }
        ++cut;
        const QJsonValue bounded = Omberly::JSONCoder<BoothState>::encode(GuestText::bounded(state));
        // An identifier is never cut, which would make it another: a state with one that long is refused.
        if (!GuestText::identifiersFit(state)) {
            ++refused;
            EXPECT_EQ(valueAt(bounded, path), QJsonValue(huge));
            continue;
        }
        QList<Path> after;
        stringsIn(bounded, {}, after);
        for (const Path& each : after) {
            EXPECT_LE(valueAt(bounded, each).toString().size(), longest) << named(each).toStdString();
        }
    }
    // Not an empty walk: the two dozen free texts of a state were all made huge. Of them, the eight
    // identifiers (the event's, the layouts' it offers, a layout's, the colours and picture names) are
    // refused whole.
    EXPECT_GE(cut, 24);
    EXPECT_EQ(refused, 8);

    // A share link no QR code can carry is no link: cut, it would lead elsewhere.
    BoothState shared = everyTextSet();
    shared.shareURL = u"https://example.com/"_s + QString(3000, u'a');
    EXPECT_EQ(GuestText::bounded(shared).shareURL, std::nullopt);
    shared.shareURL = u"https://example.com/"_s + QString(2000, u'a');
    EXPECT_EQ(GuestText::bounded(shared).shareURL, shared.shareURL);
    // Texts that fit stay as they are.
    EXPECT_EQ(GuestText::bounded(everyTextSet()), everyTextSet());
}

TEST(GuestText, HugeTextsLeaveTheWelcomeAndErrorScreensWhole) {
    BoothState welcome = GuestModel::placeholderState();
    welcome.event.branding.title = repeated(u"Anna & Ben "_s, 2'000'000);
    welcome.event.branding.subtitle = repeated(u"Saturday at the Old Mill "_s, 2'000'000);
    BoothState failed = welcome;
    failed.screen = BoothScreen::error;
    failed.errorMessage = repeated(u"The camera was disconnected. "_s, 400'000);

    for (const QSize size : kScreens) {
        SCOPED_TRACE(sizeName(size).toStdString());
        const QRectF screen(QPointF(0, 0), QSizeF(size));
        GuestModel model(welcome, {});
        GuestRootView root(model);
        keep(render(root, size), u"huge-welcome-"_s + sizeName(size));
        const GuestEnvironment env = root.environment();
        const AttractView::Layout l = AttractView::layout(size, env, welcome.event, QSize());
        EXPECT_TRUE(screen.contains(l.title));
        EXPECT_TRUE(screen.contains(l.subtitle));
        EXPECT_LT(l.title.bottom(), l.face.top());
        EXPECT_FALSE(l.subtitle.intersects(l.halo));
        ASSERT_TRUE(l.titleText && l.subtitleText);
        EXPECT_TRUE(l.titleText->truncated());
        EXPECT_LE(l.titleText->lineCount(), 2);
        EXPECT_TRUE(l.subtitleText->truncated());

        model.setState(failed);
        keep(render(root, size), u"huge-error-"_s + sizeName(size));
        auto* view = qobject_cast<ErrorView*>(root.currentScreen());
        ASSERT_NE(view, nullptr);
        const ErrorView::Layout e =
            ErrorView::layout(size, env, ErrorView::texts(failed), view->firstButton()->sizeHint(),
                              view->startOverButton()->sizeHint());
        ASSERT_TRUE(e.bodyText);
        EXPECT_TRUE(e.bodyText->truncated());
        EXPECT_EQ(e.bodyText->lineCount(), GuestText::messageLines);
        EXPECT_LT(e.body.bottom(), e.firstButton.top());
        EXPECT_TRUE(screen.contains(e.firstButton));
        EXPECT_TRUE(screen.contains(e.secondButton));
        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(view->firstButton()->geometry()));
        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(view->startOverButton()->geometry()));
    }
}
