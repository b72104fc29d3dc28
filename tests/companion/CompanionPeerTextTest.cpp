// Text from a booth reaches the companion's labels on one line and cut: a refusal of megabytes once
// froze the window while a label wrapped it.

#include "CompanionTestSupport.h"
#include "companion/CompanionConsoleView.h"
#include "companion/CompanionFindView.h"
#include "companion/CompanionLiveView.h"
#include "companion/CompanionPairingView.h"
#include "companion/CompanionRootView.h"
#include "companion/PeerText.h"
#include "guest/GuestModel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

using namespace Snapwell;
using namespace CompanionTest;
using namespace Qt::Literals::StringLiterals;

namespace {

const QChar kEllipsis(0x2026);

// Each row gives a text, a limit in UTF-16 units and the exact result. The ellipsis counts towards
// the limit, so a cut text keeps at most limit minus one units of its own.
TEST(PeerText, OneLineCutToItsLimit) {
    const QString face = u"\U0001F600"_s; // two UTF-16 units
    struct Case {
        const char* what;
        QString text;
        qsizetype limit;
        QString shown;
    };
    // With a limit of 5, four units are left beside the ellipsis. "abcdef" keeps "abcd"; "abc
    // defgh" would keep "abc " and drops the blank. After "abc" the fourth unit would be half of
    // the face, so the whole pair goes, while "ab" and the face fill the four exactly.
    const QList<Case> cases{
        {"short", u"The code expired."_s, 20, u"The code expired."_s},
        {"exactly the limit", u"abcde"_s, 5, u"abcde"_s},
        {"one over", u"abcdef"_s, 5, u"abcd"_s + kEllipsis},
        {"breaks and tabs", u"  one\r\ntwo\tthree\u2028four\n"_s, 40, u"one two three four"_s},
        {"direction controls", u"\u202Eevil\u202C name"_s, 40, u"evil name"_s},
        {"no blank before the ellipsis", u"abc defgh"_s, 5, u"abc"_s + kEllipsis},
        {"a pair of units is not split", u"abc"_s + face + u"xyz"_s, 5, u"abc"_s + kEllipsis},
        {"a pair that fits stays", u"ab"_s + face + u"xyz"_s, 5, u"ab"_s + face + kEllipsis},
        {"empty", QString(), 5, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PeerText::bounded(c.text, c.limit), c.shown);
    }
    // Megabytes are read no further than the head.
    const QString huge(20'000'000, u'x');
    // The exact size with an ellipsis at the end shows that the limit was used up and the cut
    // marked.
    const QString cut = PeerText::sentence(huge);
    EXPECT_EQ(cut.size(), PeerText::maxSentence);
    EXPECT_EQ(cut.back(), kEllipsis);
    // A head of blanks, and the words past it, still say that there is more.
    EXPECT_EQ(PeerText::bounded(QString(100, u' ') + u"word"_s, 10), kEllipsis);
}

TEST(PeerText, TheLiveTilesShowTheBoothsTextsCut) {
    Omberly::BoothState state = GuestModel::placeholderState();
    state.screen = Omberly::BoothScreen::error;
    state.errorMessage = u"The camera stopped.\n"_s + QString(300'000, u'e');
    state.event.name = QString(300'000, u'n');
    state.printError = QString(300'000, u'p');
    // The view works on this model, so the model is declared first and destroyed last.
    GuestModel model(state, {});
    CompanionLiveView view(model, false, {}, {});
    auto host = hostAt(&view, QSize(1024, 640));
    const QStringList values = view.tileValues();
    // The indexed checks below need four tiles, so a wrong count ends the test here.
    ASSERT_EQ(values.size(), 4);
    // The line break in the message has become one blank. The "Error" prefix counts too, since the
    // whole tile is held to maxSentence.
    EXPECT_TRUE(values[0].startsWith(u"Error \u00b7 The camera stopped. eee"_s));
    EXPECT_EQ(values[0].size(), PeerText::maxSentence);
    EXPECT_EQ(values[1].size(), PeerText::maxName);
    EXPECT_EQ(values[3].size(), PeerText::maxSentence);
    for (const QString& value : values) {
        EXPECT_FALSE(value.contains(u'\n'));
    }
}

TEST(PeerText, BoothNamesAreShownCutAndConnectedToWhole) {
    // The name is 506 units long, so the label has to cut it, while the callback must still
    // receive all of it: a shortened name would no longer equal the booth's own.
    const QString name = u"Booth "_s + QString(500, u'b');
    QStringList connected;
    CompanionFindView find({name}, std::nullopt, [&](const QString& chosen) { connected << chosen; }, {});
    auto findHost = hostAt(&find, QSize(1024, 640));
    auto* label = find.findChild<QLabel*>(u"boothName"_s);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), PeerText::name(name));
    EXPECT_EQ(label->text().size(), PeerText::maxName);
    ASSERT_EQ(find.connectButtons().size(), 1);
    QTest::mouseClick(find.connectButtons()[0], Qt::LeftButton);
    EXPECT_EQ(connected, QStringList{name});

    ClientFixture f;
    CompanionRootView root(*f.client, [] {});
    auto rootHost = hostAt(&root, QSize(1024, 640));
    f.publish(Phase::connecting(name));
    ASSERT_NE(root.statusView(), nullptr);
    // Only the name is cut, before it is put into the sentence, so the closing quotation mark is
    // still there however long the name is.
    EXPECT_EQ(root.statusView()->titleLabel()->text(),
              u"Connecting to \u201c"_s + PeerText::name(name) + u"\u201d\u2026"_s);
    f.publish(Phase::pairing(name));
    ASSERT_NE(root.pairingView(), nullptr);
    EXPECT_EQ(root.pairingView()->titleLabel()->text(),
              u"Pair with \u201c"_s + PeerText::name(name) + u"\u201d"_s);
    f.publish(Phase::live(name));
    // The console exists once the live phase is published; the check stops the test before a null
    // view is used.
    ASSERT_NE(root.consoleView(), nullptr);
    EXPECT_EQ(root.consoleView()->booth(), PeerText::name(name));
}

} // namespace
