// A booth's state with lists longer than a booth holds is read with its lists cut in the text, before
// the rest is read as JSON: a state of 150,000 layouts once took six times its size to read.

#include "Omberly/BoothJSON.h"
#include "Omberly/LinkMessage.h"
#include "companion/PeerState.h"
#include "guest/GuestModel.h"
#include "support/PeakMemory.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cctype>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;
using Omberly::LinkMessage;

namespace {

// A state of `layouts` layouts, all offered by its event, the first with three times the areas a
// layout may have; names with the marks JSON is written with, so that their text holds escapes.
Omberly::BoothState stateOfLayouts(qsizetype layouts) {
    Omberly::BoothState state = GuestModel::placeholderState();
    state.screen = Omberly::BoothScreen::selectFormat;
    state.layouts.reserve(layouts);
    for (qsizetype i = 0; i < layouts; ++i) {
        const QString id = u"layout-%1"_s.arg(i);
        // The closing brackets, the quote and the backslash inside the name are there to mislead a
        // cutter that counts brackets without noticing that it is within a string.
        state.layouts.append(Omberly::LayoutSummary(id, u"Layout %1 ]},[{\"\\ \u00e9"_s.arg(i), QString(),
                                                    600, 1800, {Omberly::SlotRect(50, 50, 500, 500)},
                                                    Omberly::CaptureMode::photo));
        state.event.layoutIDs.append(id);
    }
    // Taking element 0 of an empty list is not allowed, so a call for no layouts skips the
    // oversized areas.
    if (!state.layouts.isEmpty()) {
        state.layouts[0].slotRects =
            QList<Omberly::SlotRect>(PeerState::maxAreas * 3, Omberly::SlotRect(1, 2, 3, 4));
    }
    return state;
}

QByteArray encodedState(const Omberly::BoothState& state) {
    return LinkMessage(LinkMessage::State{state}).encoded();
}

// `ADD_FAILURE` is used because the `ASSERT` macros cannot stand in a function that returns a
// value. After noting the failure it returns a default state, and a decoding error is left to pass
// up to the caller.
Omberly::BoothState decodedState(const QByteArray& text) {
    const std::optional<LinkMessage> message = PeerState::decode(text);
    if (!message || !message->is<LinkMessage::State>()) {
        ADD_FAILURE() << "no state";
        return {};
    }
    return message->as<LinkMessage::State>()->state;
}

// A pattern that is not found fails the test and returns the text unchanged. Without that check a
// case could pass while testing the untouched message.
QByteArray replacedOnce(QByteArray text, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = text.indexOf(from);
    EXPECT_GE(at, 0) << from.constData();
    return at < 0 ? text : text.replace(at, from.size(), to);
}

// Searches from the end, for patterns meant for the list of offered ids, since the same ids also
// stand in the layouts themselves.
QByteArray replacedLast(QByteArray text, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = text.lastIndexOf(from);
    EXPECT_GE(at, 0) << from.constData();
    return at < 0 ? text : text.replace(at, from.size(), to);
}

// More than three times the limit, so that an index of twice the limit lies well inside the part
// cut away. Were the limit 100, there would be 307 layouts and number 200 would be cut.
constexpr qsizetype kManyLayouts = PeerState::maxLayouts * 3 + 7;

// The expected state is cut to the limits as objects, before encoding, and then read by the same
// decoder. Both sides thus go through the same encoding and reading, and only the place of the cut
// differs.
TEST(PeerStateLists, ListsCutInTheTextReadAsTheWholeStateHeldWould) {
    const Omberly::BoothState many = stateOfLayouts(kManyLayouts);
    Omberly::BoothState held = many;
    held.layouts = many.layouts.first(PeerState::maxLayouts);
    held.layouts[0].slotRects = many.layouts[0].slotRects.first(PeerState::maxAreas);
    held.event.layoutIDs = many.event.layoutIDs.first(PeerState::maxEventLayouts);
    const Omberly::BoothState expected = decodedState(encodedState(held));
    ASSERT_EQ(expected.layouts.size(), PeerState::maxLayouts);

    const QByteArray sent = encodedState(many);
    // Takes the full list of layouts back out of the message as compact text, for the case that
    // gives the key twice. Both copies are alike, so the result does not depend on which one the
    // reader keeps.
    const QByteArray layoutsText =
        QJsonDocument(QJsonDocument::fromJson(sent)[u"state"_s][u"_0"_s][u"layouts"_s].toArray())
            .toJson(QJsonDocument::Compact);
    const QByteArray indented = QJsonDocument::fromJson(sent).toJson(QJsonDocument::Indented);
    struct Case {
        const char* what;
        QByteArray text;
    };
    const QList<Case> cases{
        {"as a booth writes it", sent},
        {"indented over lines", indented},
        {"indented with tabs and carriage returns",
         QByteArray(indented).replace("    ", "\t").replace("\n", "\r\n")},
        {"followed by blanks", sent + " \r\n\t"},
        {"its key written with escapes", replacedOnce(sent, R"("layouts":)", R"("l\u0061yout\u0073":)")},
        {"the list given twice", replacedOnce(sent, R"("_0":{)", R"("_0":{"layouts":)" + layoutsText + ",")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodedState(c.text), expected);
    }
}

TEST(PeerStateLists, WhatIsCutAwayIsStillReadAndAMessageThatIsNoJSONRefusedAsBefore) {
    const QByteArray sent = encodedState(stateOfLayouts(kManyLayouts));
    // The name's closing quote is left out, so a case can add to the name, or end it early and put
    // broken JSON after it.
    const QByteArray farLayout = "\"Layout " + QByteArray::number(PeerState::maxLayouts * 2);
    // The bracket at the end ties the pattern to the last id in a list of plain ids; within a
    // layout the id is not followed by one.
    const QByteArray lastID = "\"layout-" + QByteArray::number(kManyLayouts - 1) + "\"]";
    const QByteArray farID = "\"id\":\"layout-" + QByteArray::number(PeerState::maxLayouts * 2) + "\"";
    // As many brackets close as open, so the depth is the only thing wrong with it.
    const QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
    struct Case {
        const char* what;
        QByteArray text;
    };
    const QList<Case> cases{
        {"a layout cut away is no JSON object", replacedOnce(sent, farLayout, farLayout + "\",}")},
        {"the offered ids end with a comma", replacedLast(sent, lastID, lastID.chopped(1) + ",]")},
        {"a name cut away has a broken escape",
         replacedOnce(sent, farLayout, "\"\\u12G4" + farLayout.mid(1))},
        {"a name cut away is no UTF-8", replacedOnce(sent, farLayout, farLayout + "\xff\xfe")},
        {"a layout cut away nests too deep", replacedOnce(sent, farID, "\"deep\":" + deep + "," + farID)},
        {"the message ends early", sent.chopped(3)},
        {"more follows the message", sent + "{}"},
        {"a kept name has a broken escape", replacedOnce(sent, "\"Layout 1 ", "\"\\u12G4Layout 1 ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error from parsing the whole text is the reference. A peer's message must be refused
        // with the same kind, path and description whether or not a list was cut on the way.
        std::optional<Omberly::DecodingError> before;
        try {
            Omberly::JSONDecoder::parse(c.text);
        } catch (const Omberly::DecodingError& error) {
            before = error;
        }
        // A case that still parsed would have no error to compare with, so it is reported as a
        // mistake in the case itself.
        ASSERT_TRUE(before.has_value()) << "the case is JSON";
        try {
            PeerState::decode(c.text);
            ADD_FAILURE() << "read";
        } catch (const Omberly::DecodingError& error) {
            EXPECT_EQ(error.kind(), before->kind());
            EXPECT_EQ(error.path(), before->path());
            EXPECT_EQ(error.description(), before->description());
        }
    }
}

// Plain text, as most booths write it, is judged without being built as JSON; broken anywhere in what
// is cut away, by whatever JSON's reader frowns on, the message is still refused exactly as before.
TEST(PeerStateLists, AMessageBrokenAnywhereInWhatIsCutAwayIsRefusedAsBefore) {
    // Built here and not with `stateOfLayouts`, because the names must be free of escapes to take
    // the path for plain text.
    Omberly::BoothState plain = GuestModel::placeholderState();
    for (qsizetype i = 0; i < kManyLayouts; ++i) {
        const QString id = u"layout-%1"_s.arg(i);
        plain.layouts.append(Omberly::LayoutSummary(id, u"Layout %1"_s.arg(i), QString(), 600, 1800,
                                                    {Omberly::SlotRect(50, 50, 500, 500)},
                                                    Omberly::CaptureMode::photo));
        plain.event.layoutIDs.append(id);
    }
    const QByteArray sent = encodedState(plain);
    // From the first layout cut away to the end of the last id offered.
    const qsizetype from =
        sent.indexOf(QByteArray("\"layout-" + QByteArray::number(PeerState::maxLayouts) + "\""));
    // The quotes on both sides keep a number from matching the start of a longer one, as 20 would
    // in 200.
    const qsizetype to =
        sent.lastIndexOf(QByteArray("\"layout-" + QByteArray::number(kManyLayouts - 1) + "\""));
    // A failed search gives -1, and the range must be more than zero for the random offset below.
    // Either would make the rounds meaningless, so the test ends here.
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    // Many of these are valid in one place and broken in another: a space between values is
    // harmless, one inside a number is not. The zero byte is built by length, since a string
    // literal would end at it and give an empty array.
    const QList<QByteArray> marks{"\"",
                                  "\\",
                                  ",",
                                  ":",
                                  "[",
                                  "]",
                                  "{",
                                  "}",
                                  " ",
                                  "e400",
                                  "E-9",
                                  "1e999",
                                  "-",
                                  ".",
                                  ".5",
                                  "1.",
                                  "0",
                                  "01",
                                  "-0",
                                  "1234567890123456789",
                                  "tru",
                                  "nul",
                                  "false",
                                  "null",
                                  "\\u12G4",
                                  "\\ud800",
                                  "\\x",
                                  "\x01",
                                  "\x7f",
                                  "\xc3(",
                                  "\xff",
                                  "\xe2\x82\xac",
                                  QByteArray(1, '\0'),
                                  "[[[[",
                                  "]]",
                                  ",]",
                                  "[,",
                                  "{}",
                                  "\"\":",
                                  "\t",
                                  "\r\n"};
    // The fixed seed gives the same changes in each run, so a failing round can be repeated.
    QRandomGenerator random(20261217);
    int broken = 0;
    for (int round = 0; round < 600; ++round) {
        QByteArray text = sent;
        qsizetype at = from + random.bounded(to - from);
        // Half of the rounds move on to the end of the next run of digits. From anywhere before
        // "1800," the position ends at the comma, and inserting "e400" there gives 1800e400. Both
        // loops stop at `to`, so the index stays within the text.
        if (random.bounded(2) == 0) {
            // Just after a number, where a few more letters make it one no double holds.
            while (at < to && !std::isdigit(static_cast<unsigned char>(text[at]))) {
                ++at;
            }
            while (at < to && std::isdigit(static_cast<unsigned char>(text[at]))) {
                ++at;
            }
        }
        const QByteArray& mark = marks[random.bounded(marks.size())];
        switch (random.bounded(3)) {
        case 0:
            text.insert(at, mark);
            break;
        case 1:
            // Overwrites as many bytes as the mark has, so the message keeps its length, unlike in
            // the other two changes.
            text.replace(at, mark.size(), mark);
            break;
        default:
            // `bounded(3)` gives 0 to 2, so one to three bytes are removed.
            text.remove(at, 1 + random.bounded(3));
            break;
        }
        std::optional<Omberly::DecodingError> whole;
        try {
            Omberly::JSONDecoder::parse(text);
        } catch (const Omberly::DecodingError& error) {
            whole = error;
        }
        // Some changes leave valid JSON, such as a letter lost from a name. There is no error to
        // compare then, so the round does not count.
        if (!whole) {
            continue; // still JSON
        }
        ++broken;
        // Shows the changed place in a failure, from 20 bytes before it, in place of the whole
        // long message.
        SCOPED_TRACE(text.mid(at - 20, 60).toStdString());
        try {
            PeerState::decode(text);
            ADD_FAILURE() << "read";
        } catch (const Omberly::DecodingError& error) {
            EXPECT_EQ(error.kind(), whole->kind());
            EXPECT_EQ(error.path(), whole->path());
            EXPECT_EQ(error.description(), whole->description());
        }
    }
    // Keeps the test from passing with hardly a comparison made, should a change to the encoding
    // or the marks leave most rounds valid.
    EXPECT_GT(broken, 100) << "too few of the changes broke the JSON";
}

TEST(PeerStateLists, AStateOfAHundredAndFiftyThousandLayoutsIsReadInLittleMoreThanItsOwnSize) {
    // 28 MB of text, under the link's limit; read whole as JSON it took 200 MB more.
    const QByteArray sent = encodedState(stateOfLayouts(150'000));
    Omberly::BoothState held;
    // The text is encoded beforehand, so that only the reading happens inside the measured call.
    // The result is held outside it, for the check that follows.
    const std::optional<qint64> above = PeakMemory::above([&] { held = decodedState(sent); });
    EXPECT_EQ(held.layouts.size(), PeerState::maxLayouts);
    // Where the peak cannot be measured, the test is skipped only after the number of layouts has
    // been checked.
    if (!above) {
        GTEST_SKIP() << PeakMemory::whyNone();
    }
    // The bound is 16 MiB on top of what was in use, less than the text itself, so even one full
    // copy of the message would go over it.
    EXPECT_LT(*above, 16 * 1024 * 1024) << "text of " << sent.size() << " bytes";
}

} // namespace
