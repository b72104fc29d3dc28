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

TEST(GuestText, EveryTextOfTheStateIsCutToItsPlace) {
    const qsizetype longest = std::max({GuestText::title, GuestText::subtitle, GuestText::name,
                                        GuestText::message, GuestText::consent, GuestText::identifier});
    const QJsonValue full = Omberly::JSONCoder<BoothState>::encode(everyTextSet());
    QList<Path> texts;
    stringsIn(full, {}, texts);
    const QString huge(100'000, u'x');
    int cut = 0;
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
        QList<Path> after;
        stringsIn(bounded, {}, after);
        for (const Path& each : after) {
            EXPECT_LE(valueAt(bounded, each).toString().size(), longest) << named(each).toStdString();
        }
    }
    // Not an empty walk: the two dozen free texts of a state were all made huge.
    EXPECT_GE(cut, 24);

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
