/*
 * Tests the online choices of a single event: a gallery picker, a Drive picker that may be absent,
 * and rows with the online addresses. A test changes a picker, takes the resulting Choices from
 * the choicesChanged signal and applies them to an EventSettings draft. Settings and links that
 * change later come in through setSettings and setLinks.
 */
#include "admin/OnlineEventSection.h"
#include "admin/LinkRow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;

namespace {

const QUrl kGallery(u"https://gallery.test/g/PUB"_s);
const QUrl kFolder(u"https://drive.example/drive/folders/f1"_s);

// Chooses as the operator does: the picker shows it and tells it.
void choose(PickerRow* picker, int index) {
    // QComboBox emits activated for a user's choice but not for an index set in code, so the
    // signal is emitted by hand once the index is in place.
    picker->combo()->setCurrentIndex(index);
    emit picker->combo()->activated(index);
}

// Visibility is judged relative to the widget's window, so the answer does not depend on the
// window being on screen. Null counts as not shown.
bool shown(const QWidget* widget) {
    return widget != nullptr && widget->isVisibleTo(widget->window());
}

} // namespace

TEST(OnlineEventSection, ThreeWayChoices) {
    EXPECT_EQ(OnlineEventSection::choiceTitles(), (QStringList{u"Default"_s, u"On"_s, u"Off"_s}));
    const std::pair<std::optional<bool>, int> table[] = {{std::nullopt, 0}, {true, 1}, {false, 2}};
    for (const auto& [value, index] : table) {
        EXPECT_EQ(OnlineEventSection::indexOf(value), index);
        EXPECT_EQ(OnlineEventSection::valueAt(index), value);
    }
    // Anything else is "Off".
    EXPECT_EQ(OnlineEventSection::valueAt(7), false);
    EXPECT_EQ(OnlineEventSection::valueAt(-1), false);
}

TEST(OnlineEventSection, DefaultWritesAbsentAndOffStaysApartFromIt) {
    Omberly::EventSettings draft;
    draft.driveUpload = true;
    draft.printerName = u"Photo_4x6"_s;
    OnlineEventSection section(draft, true, std::nullopt, std::nullopt, {});
    section.show();
    QSignalSpy changed(&section, &OnlineEventSection::choicesChanged);
    EXPECT_EQ(section.galleryPicker()->combo()->currentText(), u"Default"_s);
    EXPECT_EQ(section.drivePicker()->combo()->currentText(), u"On"_s);

    struct Step {
        int index;
        std::optional<bool> stored;
    };
    // The picker starts at 0 and each step moves to a different index (1, 0, 2), so no step can
    // pass by leaving things as they were.
    for (const Step& step : {Step{1, true}, Step{0, std::nullopt}, Step{2, false}}) {
        choose(section.galleryPicker(), step.index);
        ASSERT_FALSE(changed.isEmpty());
        const auto choices = changed.takeLast().at(0).value<OnlineEventSection::Choices>();
        EXPECT_EQ(choices.cloudUpload, step.stored);
        // The form writes the two fields only.
        choices.applyTo(draft);
        EXPECT_EQ(draft.cloudUpload, step.stored);
        EXPECT_EQ(draft.driveUpload, true);
        EXPECT_EQ(draft.printerName, u"Photo_4x6"_s);
    }
    choose(section.drivePicker(), 0);
    // The gallery keeps Off from the last step above while Drive goes from On to absent: one
    // picker must not reset the other.
    EXPECT_EQ(section.choices(), (OnlineEventSection::Choices{false, std::nullopt}));
}

TEST(OnlineEventSection, WithoutDriveThereIsNoDriveControlAndTheStoredChoiceStays) {
    Omberly::EventSettings draft;
    draft.driveUpload = false;
    // Drive is unavailable here, yet a folder address is passed: it must not bring up a Drive row.
    OnlineEventSection section(draft, false, std::nullopt, kFolder, {});
    section.show();
    EXPECT_EQ(section.drivePicker(), nullptr);
    EXPECT_EQ(section.driveLinkRow(), nullptr);
    EXPECT_EQ(section.galleryLinkRow(), nullptr);
    EXPECT_TRUE(section.footer().startsWith(u"With the online gallery on"_s));
    QSignalSpy changed(&section, &OnlineEventSection::choicesChanged);
    choose(section.galleryPicker(), 1);
    ASSERT_EQ(changed.size(), 1);
    // With no Drive picker, the Choices still have to leave the stored false alone; writing an
    // absent value would lose it from the draft.
    changed.at(0).at(0).value<OnlineEventSection::Choices>().applyTo(draft);
    EXPECT_EQ(draft.driveUpload, false);
}

TEST(OnlineEventSection, AddressesAndTheNoteFollowThePublicGallerySetting) {
    struct Case {
        std::optional<bool> publicGallery;
        bool note;
    };
    // Absent counts like false: the note goes away just when publicGallery is true.
    for (const Case& c : {Case{std::nullopt, true}, Case{false, true}, Case{true, false}}) {
        Omberly::EventSettings draft;
        draft.publicGallery = c.publicGallery;
        QList<QUrl> opened;
        OnlineEventSection section(draft, true, kGallery, kFolder,
                                   [&opened](const QUrl& url) { opened << url; });
        section.show();
        LinkRow* gallery = section.galleryLinkRow();
        ASSERT_NE(gallery, nullptr);
        EXPECT_EQ(gallery->url(), kGallery);
        EXPECT_EQ(shown(gallery->noteLabel()), c.note);
        LinkRow* folder = section.driveLinkRow();
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->url(), kFolder);
        EXPECT_FALSE(shown(folder->noteLabel()));
        folder->openButton()->click();
        EXPECT_EQ(opened, QList<QUrl>{kFolder});
    }

    // Switched elsewhere in the form, the note follows at once; the addresses go when the form says so.
    Omberly::EventSettings draft;
    OnlineEventSection section(draft, true, kGallery, std::nullopt, {});
    section.show();
    EXPECT_EQ(section.driveLinkRow(), nullptr);
    const LinkRow* before = section.galleryLinkRow();
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(shown(before->noteLabel()));
    draft.publicGallery = true;
    section.setSettings(draft);
    // The row is asked for again, so the test does not rely on the old row object surviving the
    // update.
    const LinkRow* after = section.galleryLinkRow();
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(shown(after->noteLabel()));
    section.setLinks(std::nullopt, std::nullopt);
    EXPECT_EQ(section.galleryLinkRow(), nullptr);
}
