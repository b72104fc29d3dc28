// The reusable pieces of the event forms: the badge, the pictures, the booth-default rows, the
// layouts section and the guest extras.

#include "AdminTestSupport.h"
#include "admin/DefaultableRows.h"
#include "admin/EventBadge.h"
#include "admin/EventPictures.h"
#include "admin/EventReportView.h"
#include "admin/EventsAdminView.h"
#include "admin/GuestExtrasSection.h"
#include "booth/engine/ConsentText.h"
#include "booth/views/OperatorSymbols.h"
#include "support/TestImages.h"
#include "uikit/Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QThread>
#include <QToolButton>

#include <atomic>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::Event;

namespace {

// Widgets and helper functions are tested here on small values built in place: a control is
// clicked or set, then both what it shows and what it has stored are read back. The default rows,
// the layouts section and the guest extras write straight into the variable they are given, which
// therefore has to be declared before them and outlive them. In those variables an empty optional
// or an empty list stands for the booth default, so many checks are about absence rather than
// about false. Picture work finishes after the call that starts it, so those tests wait for
// settled() or for pending() to reach zero before they assert.
Event named(const QString& name, std::optional<QString> accent = std::nullopt) {
    Event event(u"e"_s, name, QDateTime::currentDateTimeUtc(), {}, {}, {}, QDateTime::currentDateTimeUtc());
    event.branding.accentHex = std::move(accent);
    return event;
}

// Bytes that do not decode give a null image, whose size matches none of the expected ones, so
// callers need no separate check for failure.
QImage decodedBytes(const QByteArray& bytes, QByteArray* format = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Asked before read(), because the format is found from what is still waiting in the buffer.
    // Once the single image has been read, the reader may have nothing left to name.
    if (format) {
        *format = reader.format();
    }
    return reader.read();
}

} // namespace

// ---- Badge --------------------------------------------------------------------------------------------

TEST(EventAdminBadge, Initials) {
    // At most two initials are taken, so a third word adds nothing. A digit counts as an initial
    // (10th gives 1), while & and the apostrophe split words: Tom's party is read as Tom, s, party
    // and gives TS. A name of symbols alone gives an empty string. Upper-casing may lengthen an
    // initial: ß becomes SS, so the single word ßig yields two letters.
    const QList<std::pair<QString, QString>> cases{
        {u"summer gala"_s, u"SG"_s},
        {u"summer gala night"_s, u"SG"_s},
        {u"10th birthday"_s, u"1B"_s},
        {u"Q&A night"_s, u"QA"_s},
        {u"Tom's party"_s, u"TS"_s},
        {u"Gala"_s, u"G"_s},
        {u"\u2728 \U0001F389 !!"_s, QString()},
        {u"stra\u00dfe fest"_s, u"SF"_s},
        {u"\u00dfig"_s, u"SS"_s},
    };
    for (const auto& [name, initials] : cases) {
        EXPECT_EQ(EventAdminBadge::initials(name), initials) << name.toStdString();
    }
}

TEST(EventAdminBadge, FillFollowsWhetherTheLogoDecodes) {
    struct Case {
        std::optional<QByteArray> logo;
        std::optional<QString> accent;
        bool showsLogo;
        QColor fill;
    };
    // Twice as wide as it is high, so the logo case is not a picture that happens to fit a square
    // exactly.
    const QByteArray png = TestImages::encoded(TestImages::marked(80, 40), "png");
    const QList<Case> cases{
        {std::nullopt, std::nullopt, false, Theme::accent},
        {std::nullopt, u"#112233"_s, false, QColor(0x11, 0x22, 0x33)},
        {png, u"#112233"_s, true, QColor(Qt::white)},
        // Bytes that are no picture: the initials stay readable on the accent, never white on white.
        {QByteArray("not a picture"), u"#112233"_s, false, QColor(0x11, 0x22, 0x33)},
    };
    for (const Case& c : cases) {
        EventAdminBadge badge(named(u"Summer gala"_s, c.accent), c.logo);
        // The logo is decoded after the constructor returns; showsLogo() and fill() are final only
        // once the badge has settled.
        ASSERT_TRUE(waitFor([&] { return badge.settled(); }));
        EXPECT_EQ(badge.showsLogo(), c.showsLogo);
        EXPECT_EQ(badge.fill(), c.fill);
        // The painted badge is checked as well as the getter. The pixel lies at half width, three
        // rows from the top, where the ground has to show rather than the initials or the logo.
        // rgb() leaves transparency out of the comparison.
        const QImage shot = badge.grab().toImage();
        EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 3)).rgb(), c.fill.rgb());
    }
}

// ---- Pictures -----------------------------------------------------------------------------------------

TEST(EventPictures, PreparedPicturesKeepWithinTheirSizeAndFormat) {
    struct Case {
        EventPicture picture;
        QImage source;
        const char* sourceFormat;
        QSize stored;
        QByteArray storedFormat;
    };
    // The longer side decides the scale and the shape is kept: 4000 by 3000 becomes 2400 by 1800
    // (times 0.6), and 3000 by 4000 becomes 2250 by 3000 (times 0.75). Smaller pictures are not
    // enlarged, as the 600 by 300 logo shows. The stored format follows the kind of picture and
    // not the source: a PNG start picture is stored as JPEG, a JPEG logo as PNG.
    const QList<Case> cases{
        {EventPicture::start, TestImages::marked(4000, 3000), "jpeg", QSize(2400, 1800), "jpeg"},
        {EventPicture::start, TestImages::marked(2000, 1500), "png", QSize(2000, 1500), "jpeg"},
        {EventPicture::backdrop, TestImages::marked(3000, 4000), "jpeg", QSize(2250, 3000), "jpeg"},
        {EventPicture::logo, TestImages::marked(5000, 5000), "png", QSize(1024, 1024), "png"},
        {EventPicture::logo, TestImages::marked(600, 300), "jpeg", QSize(600, 300), "png"},
    };
    for (const Case& c : cases) {
        const auto prepared = preparePicture(TestImages::encoded(c.source, c.sourceFormat), c.picture);
        ASSERT_TRUE(prepared.has_value());
        QByteArray format;
        // The encoded bytes are decoded again, so size and format are those of the data to be
        // stored and not of an image still in memory.
        const QImage stored = decodedBytes(prepared->encoded, &format);
        EXPECT_EQ(stored.size(), c.stored);
        EXPECT_EQ(format, c.storedFormat);
        EXPECT_LE(std::max(prepared->preview.width(), prepared->preview.height()), kPreviewMaxPixel);
    }
}

TEST(EventPictures, ALogoKeepsItsTransparency) {
    // At 400 pixels the picture stays below the size at which logos are scaled down, so positions
    // in the stored picture are those of the source.
    QImage source(400, 400, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    for (int y = 100; y < 300; ++y) {
        for (int x = 100; x < 300; ++x) {
            source.setPixelColor(x, y, Qt::red);
        }
    }
    const auto prepared = preparePicture(TestImages::encoded(source, "png"), EventPicture::logo);
    ASSERT_TRUE(prepared.has_value());
    const QImage stored = decodedBytes(prepared->encoded);
    // (5, 5) lies in the clear border and (200, 200) inside the red square, which runs from 100 to
    // 299. Both are checked, since a picture that came out wholly transparent would pass the first
    // alone.
    EXPECT_EQ(qAlpha(stored.pixel(5, 5)), 0);
    EXPECT_EQ(QColor(stored.pixel(200, 200)), QColor(Qt::red));
}

TEST(EventPictures, APickedPhotoIsTurnedUprightAndAnythingElseIsRefused) {
    // Stored on its side with the orientation tag "turn 90° clockwise": upright it is tall.
    const QByteArray sideways =
        TestImages::withOrientation(TestImages::encoded(TestImages::marked(800, 400), "jpeg", 95), 6);
    const auto prepared = preparePicture(sideways, EventPicture::start);
    ASSERT_TRUE(prepared.has_value());
    // The reader in decodedBytes() does not apply orientation tags unless told to, so 400 by 800
    // can only come from pixels that were really turned, not from a tag carried along.
    EXPECT_EQ(decodedBytes(prepared->encoded).size(), QSize(400, 800));

    EXPECT_FALSE(preparePicture(QByteArray("not a picture"), EventPicture::logo).has_value());
    EXPECT_FALSE(preparePicture(QByteArray(), EventPicture::backdrop).has_value());
    // Beyond the booth's pixel bounds: refused from the header, nothing decoded.
    EXPECT_FALSE(preparePicture(TestImages::blackPNG(20000, 20000), EventPicture::start).has_value());
}

namespace {

// Pictures on disk for the row tests. The first is 300 by 200 and the second 200 by 300, so the
// size of a preview tells which pick it came from. The folder is deleted with this object, so it
// is declared before the rows that read from it.
struct PictureFiles {
    PictureFiles() {
        first = dir.filePath(u"first.png"_s);
        second = dir.filePath(u"second.png"_s);
        broken = dir.filePath(u"broken.png"_s);
        write(first, TestImages::encoded(TestImages::marked(300, 200, Qt::red), "png"));
        write(second, TestImages::encoded(TestImages::marked(200, 300, Qt::green), "png"));
        write(broken, "no picture here");
    }
    // A function of its own because the ASSERT macros return from the function they stand in and
    // need it to return void, which a constructor does not. A failed open ends this call only; the
    // constructor goes on with the next file.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir dir;
    QString first, second, broken;
};

} // namespace

TEST(PictureRow, StoredPictureRemoveAndANewPick) {
    PictureFiles files;
    // The second argument says that the event already has a stored picture. The row offers Replace
    // and Remove on that word alone, before any bytes have been handed to it.
    PictureRow row(EventPicture::start, true);
    EXPECT_EQ(row.tileSymbol(), u"checkmark.circle.fill"_s);
    EXPECT_EQ(row.chooseButton()->text(), u"Replace picture…"_s);
    // isHidden() and not isVisible(): the row is never shown in this test, so isVisible() would be
    // false for every part of it. isHidden() tells whether the row itself has put the button away.
    EXPECT_FALSE(row.removeButton()->isHidden());

    row.removeButton()->click();
    EXPECT_EQ(row.change(), LogoChange::remove());
    EXPECT_EQ(row.tileSymbol(), u"camera.viewfinder"_s);
    EXPECT_EQ(row.chooseButton()->text(), u"Choose picture…"_s);
    EXPECT_TRUE(row.removeButton()->isHidden());

    // The choose button asks this hook for a path, and a returned path goes on into preparation.
    // Answering at once lets the click run through without anyone at the screen.
    row.choosePicture = [&] {
        return std::optional<QString>(files.first);
    };
    row.chooseButton()->click();
    ASSERT_TRUE(waitFor([&] { return row.pending() == 0; }));
    EXPECT_EQ(row.change().kind, LogoChange::Kind::set);
    ASSERT_TRUE(row.preview().has_value());
    EXPECT_EQ(row.preview()->size(), QSize(300, 200));
    // With a preview to draw, the tile has no symbol, not even the check mark of a stored picture.
    EXPECT_EQ(row.tileSymbol(), QString());

    // A file that is no picture leaves the row exactly as it was.
    const LogoChange before = row.change();
    row.pick(files.broken);
    ASSERT_TRUE(waitFor([&] { return row.pending() == 0; }));
    EXPECT_EQ(row.change(), before);
    EXPECT_EQ(row.preview()->size(), QSize(300, 200));
}

TEST(PictureRow, ANewEventsRowsStartEmpty) {
    const QList<std::tuple<EventPicture, QString, QString>> cases{
        {EventPicture::logo, u"photo"_s, u"Choose logo…"_s},
        {EventPicture::start, u"camera.viewfinder"_s, u"Choose picture…"_s},
        {EventPicture::backdrop, u"person.and.background.dotted"_s, u"Choose backdrop…"_s},
    };
    for (const auto& [picture, symbol, text] : cases) {
        PictureRow row(picture, false);
        EXPECT_EQ(row.tileSymbol(), symbol);
        EXPECT_EQ(row.chooseButton()->text(), text);
        EXPECT_TRUE(row.removeButton()->isHidden());
        // An untouched row reports keep() and not remove(), although it has no picture: saving
        // must not turn "nothing chosen" into a deletion.
        EXPECT_EQ(row.change(), LogoChange::keep());
    }
    // A logo whose stored bytes do not decode: nothing to remove, and saving keeps it.
    PictureRow logo(EventPicture::logo, false);
    logo.showStored(QByteArray("broken"));
    ASSERT_TRUE(waitFor([&] { return logo.pending() == 0; }));
    EXPECT_EQ(logo.chooseButton()->text(), u"Choose logo…"_s);
    EXPECT_TRUE(logo.removeButton()->isHidden());
    EXPECT_EQ(logo.change(), LogoChange::keep());
}

TEST(PictureRow, AnOlderPickFinishingLastNeverReplacesANewerOne) {
    PictureFiles files;
    PictureRow row(EventPicture::backdrop, false);
    std::atomic<bool> releaseFirst = false;
    // The first file is held back until the test lets it go, which fixes the order of finishing.
    // The loop can only wait like this because pick() returns while the preparation runs on
    // another thread; for the same reason the flag is atomic.
    row.prepare = [&](const QString& path, EventPicture picture) {
        if (path == files.first) {
            while (!releaseFirst) {
                QThread::msleep(2);
            }
        }
        return preparePictureFile(path, picture);
    };
    row.pick(files.first);
    row.pick(files.second);
    // One left means that the second pick is done while the first is still held. Its preview, 200
    // by 300, has to be there already, without waiting for the older one.
    ASSERT_TRUE(waitFor([&] { return row.pending() == 1; }));
    ASSERT_TRUE(row.preview().has_value());
    EXPECT_EQ(row.preview()->size(), QSize(200, 300));
    const LogoChange newest = row.change();
    // Now the older pick finishes last, with a picture of 300 by 200. It is counted off in
    // pending(), but neither preview nor change may take its result.
    releaseFirst = true;
    ASSERT_TRUE(waitFor([&] { return row.pending() == 0; }));
    EXPECT_EQ(row.preview()->size(), QSize(200, 300));
    EXPECT_EQ(row.change(), newest);

    // A removal is newer than a pick still being prepared.
    releaseFirst = false;
    row.pick(files.first);
    // Called while the first file is held again, so the removal comes after the pick was started
    // but before it ends.
    row.remove();
    releaseFirst = true;
    ASSERT_TRUE(waitFor([&] { return row.pending() == 0; }));
    EXPECT_EQ(row.change(), LogoChange::remove());
    EXPECT_FALSE(row.preview().has_value());
}

// ---- Booth-default rows -------------------------------------------------------------------------------

TEST(DefaultableRows, TheDefaultEntryShowsTheFallback) {
    // Both number rows below are bound to this one variable; choosing in a row writes here at
    // once, without a separate save.
    std::optional<qint64> countdown;
    DefaultableNumberRow withFallback(u"Countdown"_s, u"s"_s, countdown, 3, 1, 10);
    EXPECT_EQ(withFallback.combo()->currentText(), u"Booth default (3s)"_s);
    // The default entry plus the ten values from 1 to 10.
    EXPECT_EQ(withFallback.texts().size(), 11);
    EXPECT_EQ(withFallback.texts().last(), u"10s"_s);
    DefaultableNumberRow without(u"Print copies"_s, QString(), countdown, std::nullopt, 1, 10);
    EXPECT_EQ(without.combo()->currentText(), u"Booth default"_s);
    // choose() takes an entry's key, not its text. The key of the default entry is the null
    // string, and choosing it empties the optional instead of storing the fallback number.
    without.choose(u"4"_s);
    EXPECT_EQ(countdown, std::optional<qint64>(4));
    without.choose(QString());
    EXPECT_FALSE(countdown.has_value());

    std::optional<Omberly::PrintMode> mode;
    DefaultablePrintModeRow print(mode, Omberly::PrintMode::off);
    EXPECT_EQ(print.combo()->currentText(), u"Booth default (Don't print)"_s);
    print.choose(u"automatic"_s);
    EXPECT_EQ(mode, std::optional<Omberly::PrintMode>(Omberly::PrintMode::automatic));

    // This row starts from a stored value, so its entry must be selected without any choice being
    // made.
    std::optional<Omberly::SkinSmoothing> smoothing = Omberly::SkinSmoothing::strong;
    DefaultableSkinSmoothingRow skin(smoothing, std::nullopt);
    EXPECT_EQ(skin.titleLabel()->text(), u"Smooth skin"_s);
    EXPECT_EQ(skin.selectedKey(), u"strong"_s);
}

TEST(DefaultableRows, AnExplicitOffDiffersFromTheDefault) {
    // Here the stored value and the fallback are both off, so only the wording and the optional
    // tell them apart: a stored false reads "Off", an empty optional "Booth default (Off)". An
    // event left on the default follows the booth if that is changed later.
    std::optional<bool> value = false;
    DefaultableToggleRow row(u"Photo filters"_s, value, false);
    EXPECT_EQ(row.combo()->currentText(), u"Off"_s);
    EXPECT_EQ(row.texts().front(), u"Booth default (Off)"_s);
    row.choose(QString());
    EXPECT_FALSE(value.has_value());
    row.choose(u"1"_s);
    EXPECT_EQ(value, std::optional<bool>(true));
}

TEST(DefaultableRows, ColourRow) {
    // Spaces around the value and lower-case digits are accepted when reading. Picking even the
    // same colour writes it back trimmed and in capitals.
    std::optional<QString> hex = u"  #1a2b3c "_s;
    OptionalColorRow row(u"Accent colour"_s, hex, Theme::accent);
    EXPECT_EQ(row.shownColor(), QColor(0x1a, 0x2b, 0x3c));
    row.pick(row.shownColor());
    EXPECT_EQ(hex, std::optional<QString>(u"#1A2B3C"_s));

    // QColor itself could read both of these, but the row takes neither. It shows the fallback and
    // leaves the text stored, so the button back to the default stays on offer: that is how the
    // odd value is cleared.
    for (const QString& unreadable : {u"#abc"_s, u"red"_s}) {
        std::optional<QString> other = unreadable;
        OptionalColorRow odd(u"Background"_s, other, Theme::background);
        EXPECT_EQ(odd.shownColor(), Theme::background);
        EXPECT_FALSE(odd.useDefaultButton()->isHidden());
        odd.useDefaultButton()->click();
        EXPECT_FALSE(other.has_value());
        EXPECT_TRUE(odd.useDefaultButton()->isHidden());
    }
}

TEST(DefaultableRows, HexStringClampsEachComponent) {
    EXPECT_EQ(hexString(QColor(255, 90, 60)), u"#FF5A3C"_s);
    // Components outside 0 to 1 survive in a QColor, so they are cut off when written: 1.4 becomes
    // FF, -0.2 becomes 00, and 0.5 times 255 is 127.5, rounded to 128, which is 80. An invalid
    // colour is written as black.
    EXPECT_EQ(hexString(QColor::fromRgbF(1.4f, -0.2f, 0.5f)), u"#FF0080"_s);
    EXPECT_EQ(hexString(QColor()), u"#000000"_s);
}

TEST(EventLayoutsSection, KeepsTheBoothsOrderAndReturnsToEveryLayout) {
    // The number of photos is given as a list of that many default slots; the section's notes on
    // photos count slots.
    const auto layout = [](const QString& id, qint64 photos) {
        return Omberly::LayoutSummary(id, id.toUpper(), QString(), 100, 100, QList<Omberly::SlotRect>(photos),
                                      Omberly::CaptureMode::photo);
    };
    const QList<Omberly::LayoutSummary> layouts{layout(u"a"_s, 1), layout(u"b"_s, 4), layout(u"c"_s, 2)};
    // The result follows the order of the booth's list, neither that of the stored ids nor that of
    // switching: b and a with c added come back as a, b, c.
    EXPECT_EQ(EventLayoutsSection::rebuilt({u"b"_s, u"a"_s}, layouts, u"c"_s, true),
              (QList<QString>{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(EventLayoutsSection::rebuilt({u"a"_s, u"b"_s, u"c"_s}, layouts, u"a"_s, false),
              (QList<QString>{u"b"_s, u"c"_s}));
    EXPECT_EQ(EventLayoutsSection::photoNote(1), u"1 photo"_s);
    EXPECT_EQ(EventLayoutsSection::photoNote(4), u"4 photos"_s);

    // A deleted layout counts until a switch changes, then it is dropped.
    QList<QString> ids{u"a"_s, u"gone"_s};
    EventLayoutsSection section(ids, layouts);
    // Both ids are counted, a and gone, although only a still has a layout and a switch.
    EXPECT_EQ(section.footer(), u"Guests choose from the 2 layouts switched on."_s);
    EXPECT_EQ(section.layoutSwitches().size(), 3);
    // Switching a off leaves none of the known layouts, and the unknown id goes with this change.
    // An empty list means every layout, so the section flips to "every" and takes its single
    // switches away, and the guests are never left without a choice.
    section.setLayout(u"a"_s, false);
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_TRUE(section.everySwitch()->isChecked());
    EXPECT_TRUE(section.layoutSwitches().isEmpty());
    EXPECT_EQ(
        section.footer(),
        u"Guests choose from all 3 layouts on the booth, including any you add later. Turn this off to pick."_s);
    // Leaving "every" writes all three ids out, so the guests' choice stays the same until a
    // single switch is turned off.
    section.setEvery(false);
    EXPECT_EQ(ids, (QList<QString>{u"a"_s, u"b"_s, u"c"_s}));
    section.setLayout(u"b"_s, false);
    section.setLayout(u"c"_s, false);
    EXPECT_EQ(section.footer(), u"Guests choose from the 1 layout switched on."_s);
}

// ---- Guest extras -------------------------------------------------------------------------------------

TEST(GuestExtrasSection, WarningAndConsentFollowTheEventsOwnValues) {
    struct Case {
        std::optional<bool> email;
        bool configured;
        bool warning;
        bool texts;
    };
    // Email switched on without a configured service brings the warning, but the consent texts
    // appear either way. An event with no value of its own gets neither, whatever the booth does.
    const QList<Case> cases{
        {true, false, true, true},
        {true, true, false, true},
        {std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        Omberly::EventSettings settings;
        settings.emailEnabled = c.email;
        GuestExtrasSection section(settings, c.configured);
        EXPECT_EQ(!section.emailWarning()->isHidden(), c.warning);
        EXPECT_EQ(!section.consentField()->parentWidget()->isHidden(), c.texts);
    }
}

TEST(GuestExtrasSection, SwitchesTextsAndLimitsStoreAbsenceForTheDefault) {
    Omberly::EventSettings settings;
    settings.consentText = u"I agree"_s;
    GuestExtrasSection section(settings, true);
    // The field's parent holds the consent texts together, so its hidden state stands for the
    // whole group.
    QWidget* texts = section.consentField()->parentWidget();
    section.emailSwitch()->click();
    EXPECT_EQ(settings.emailEnabled, std::optional<bool>(true));
    EXPECT_FALSE(texts->isHidden());
    EXPECT_EQ(section.consentField()->toPlainText(), u"I agree"_s);
    // Switching off again empties the optional instead of storing false. The consent text is
    // hidden but kept, so switching on once more brings it back.
    section.emailSwitch()->click();
    EXPECT_FALSE(settings.emailEnabled.has_value());
    EXPECT_TRUE(texts->isHidden());
    EXPECT_EQ(settings.consentText, std::optional<QString>(u"I agree"_s));

    section.boomerangSwitch()->click();
    section.boomerangSwitch()->click();
    EXPECT_FALSE(settings.boomerangEnabled.has_value());

    // Blank text is stored as typed, since trimming while someone types would eat the space before
    // the next word. Only a field that is truly empty stores absence.
    section.consentField()->setPlainText(u"  "_s);
    EXPECT_EQ(settings.consentText, std::optional<QString>(u"  "_s));
    section.consentField()->clear();
    EXPECT_FALSE(settings.consentText.has_value());

    Stepper* perEvent = section.perEventStepper();
    EXPECT_EQ(perEvent->text(), u"Prints for the whole event: unlimited"_s);
    // This limit moves in steps of 25. One step back down from 25 does not store zero but removes
    // the limit, which reads as unlimited.
    click(perEvent->increaseButton());
    EXPECT_EQ(settings.printLimitPerEvent, std::optional<qint64>(25));
    click(perEvent->decreaseButton());
    EXPECT_FALSE(settings.printLimitPerEvent.has_value());
    EXPECT_EQ(perEvent->text(), u"Prints for the whole event: unlimited"_s);

    Stepper* perGuest = section.perGuestStepper();
    click(perGuest->decreaseButton());
    EXPECT_FALSE(settings.printLimitPerSession.has_value());
    // More clicks than the range allows, so the value has to stop at its upper end of 20.
    for (int step = 0; step < 25; ++step) {
        click(perGuest->increaseButton());
    }
    EXPECT_EQ(settings.printLimitPerSession, std::optional<qint64>(20));
}

// A guest is shown no more of a consent or opt-in text than this, and the contacts file records what the
// guest was shown: the fields take no more, and say so once a text is that long.
TEST(GuestExtrasSection, TheTextsTakeNoMoreThanAGuestIsShownAndSaySo) {
    const qsizetype bound = ConsentText::maxLength;
    Omberly::EventSettings settings;
    settings.emailEnabled = true;
    // An event file from elsewhere may hold a longer text: it stays whole, and may shrink but not grow.
    settings.optInText = QString(bound + 500, u'o');
    GuestExtrasSection section(settings, true);
    section.resize(700, 900);
    section.show();
    GrowingTextField* consent = section.consentField();
    QLabel* note = section.consentBoundNote();
    EXPECT_TRUE(note->isHidden());

    // A paste past the bound keeps what fits; typing at the bound adds nothing.
    consent->insertPlainText(u"I agree. "_s + QString(bound, u'a'));
    EXPECT_EQ(consent->toPlainText().size(), bound);
    EXPECT_TRUE(consent->toPlainText().startsWith(u"I agree. "_s));
    EXPECT_EQ(settings.consentText->size(), bound);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), u"Guests are shown at most 2,000 characters."_s);
    QTest::keyClicks(consent, u"xyz"_s);
    EXPECT_EQ(consent->toPlainText().size(), bound);

    // A character of two UTF-16 units is kept whole or not at all.
    consent->setPlainText(QString(bound - 1, u'a'));
    consent->moveCursor(QTextCursor::End);
    // One place is left and the emoji needs two, so it is refused. The x after it would fit but is
    // dropped as well: the text is cut at the first thing that does not fit, not picked over for
    // what does. At 1,999 the note is hidden again.
    consent->insertPlainText(u"\U0001F600x"_s);
    EXPECT_EQ(consent->toPlainText(), QString(bound - 1, u'a'));
    EXPECT_TRUE(note->isHidden());

    GrowingTextField* optIn = section.optInField();
    EXPECT_EQ(optIn->toPlainText().size(), bound + 500);
    EXPECT_FALSE(section.optInBoundNote()->isHidden());
    optIn->moveCursor(QTextCursor::End);
    QTest::keyClick(optIn, Qt::Key_Backspace);
    EXPECT_EQ(settings.optInText->size(), bound + 499);
    // One character fewer leaves the text still 499 over the bound, so typing adds nothing. The
    // limit in force is the larger of the bound and the length already there.
    QTest::keyClicks(optIn, u"more"_s);
    EXPECT_EQ(settings.optInText->size(), bound + 499);
}

// The field is as tall as its placeholder while it is empty, and as its text after.
TEST(GuestExtrasSection, AnEmptyTextFieldShowsItsWholePlaceholder) {
    Omberly::EventSettings settings;
    settings.phoneCollectionEnabled = true;
    GuestExtrasSection section(settings, true);
    // Narrow widths wrap the placeholder over more lines, the wide one over fewer; the height has
    // to follow on each resize of the same section.
    for (const int width : {260, 340, 900}) {
        section.resize(width, 900);
        section.show();
        QApplication::processEvents();
        GrowingTextField* consent = section.consentField();
        const QFontMetrics metrics(consent->font());
        const int margin = static_cast<int>(consent->document()->documentMargin());
        const QRect room = consent->viewport()->rect().adjusted(margin, margin, -margin, -margin);
        // The placeholder is measured as wrapped text in the width left inside the document
        // margins. The rectangle's height of 1 << 20 is only there so that it never limits the
        // result.
        const int needed = metrics
                               .boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap,
                                             consent->placeholderText())
                               .height();
        EXPECT_GE(room.height(), needed) << width;
    }
}

TEST(EventScreenSymbols, EveryNameIsInTheIconTable) {
    QStringList names{u"ellipsis.circle"_s,
                      u"eye.fill"_s,
                      u"eye.slash.fill"_s,
                      u"play.circle.fill"_s,
                      u"macbook"_s,
                      u"plus"_s,
                      u"dot.radiowaves.left.and.right"_s,
                      u"exclamationmark.triangle.fill"_s,
                      u"square.and.arrow.up"_s};
    for (const auto& action : EventsAdminView::actions(false)) {
        names << action.symbol;
    }
    for (const EventPicture picture : {EventPicture::logo, EventPicture::start, EventPicture::backdrop}) {
        names << rules(picture).symbolWithout;
        // An empty name means that this kind of picture has no symbol of its own for a stored
        // picture, so there is nothing to look up.
        if (!rules(picture).symbolWithPicture.isEmpty()) {
            names << rules(picture).symbolWithPicture;
        }
    }
    Omberly::EventReport report;
    report.cloudUploads = 1;
    for (const auto& tile : EventReportView::tiles(report)) {
        names << tile.symbol;
    }
    for (const QString& name : names) {
        // Being known and being drawn are checked apart, and the message carries the name, since
        // one loop covers symbols from several screens.
        EXPECT_TRUE(OperatorSymbols::knows(name)) << name.toStdString();
        EXPECT_FALSE(OperatorSymbols::pixmap(name, 20, QFont::Normal, Qt::white, 1.0).isNull())
            << name.toStdString();
    }
}
