/*
 * Builds the booth-wide settings for what guests get after a session, and a status row for the
 * photo album folder. A user's choice becomes a settings change that store() passes to the
 * settings host; a refusal is shown and the controls are read back from the stored defaults. After
 * either outcome the live event is reloaded and the album row's visibility is worked out again.
 * The engine's changed signal drives the same visibility check and the status row's own refresh,
 * so both also follow changes made elsewhere.
 */
#include "admin/GuestResultsSection.h"

#include "Omberly/BoothSettingsChange.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/OnlineResultsRows.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "storage/AppSettings.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::PrintMode;

namespace {

// The picker lists the modes in this order.
constexpr PrintMode kModes[] = {PrintMode::manual, PrintMode::automatic, PrintMode::off};

const QString kQRFooter =
    u"Guests scan the QR code to open their photo on their phone. Two kinds: on this Wi-Fi (the phone must "
    u"be on the same Wi-Fi as the booth), or online when the online gallery is on (works on mobile data, no "
    u"venue Wi-Fi needed). Turned off, the result screen shows no QR code."_s;
const QString kGifFooter = u"Photo layouts also get a looping GIF of the shots, about 3 seconds per loop. It "
                           u"appears on the guest's photo page a moment after the print."_s;
// Starts with its own space because footer() appends it without a separator.
const QString kOnlineFooter = u" With the online gallery on, each session is uploaded when the booth has "
                              u"internet, and the QR code opens "
                              u"the photos online: it works on guests' mobile data, no venue Wi-Fi needed. "
                              u"It appears at once; until the "
                              u"upload finishes, the page says the photos are on their way."_s;

} // namespace

// Copies of the constants above. Statics in one source file are initialized from top to bottom, so
// these must stay below them.
const QString GuestResultsSection::qrHelp = kQRFooter;
const QString GuestResultsSection::gifHelp = kGifFooter;

// ---- Photos access row ---------------------------------------------------------------------------------

std::pair<QString, bool> PhotosAccessRow::accessText(PhotoLibraryAccess access) {
    // Limited access reads the same as full access. The return after the switch catches a value
    // outside the enum and treats it as a refusal.
    switch (access) {
    case PhotoLibraryAccess::allowed:
    case PhotoLibraryAccess::limited:
        return {u"Allowed"_s, true};
    case PhotoLibraryAccess::notDetermined:
        return {u"Not allowed yet"_s, false};
    case PhotoLibraryAccess::denied:
        return {u"Not allowed"_s, false};
    }
    return {u"Not allowed"_s, false};
}

QString PhotosAccessRow::savedText(qint64 saved) {
    if (saved < 1) {
        return {};
    }
    // 1 gives "1 session added", 3 gives "3 sessions added"; 0 and below have already returned an
    // empty text, which refresh() takes as the sign to hide the line.
    return QString::number(saved) + u" session"_s + (saved == 1 ? QString() : u"s"_s) +
           u" added to the Lumabo Albums folder since the app opened."_s;
}

PhotosAccessRow::PhotosAccessRow(AppState& engine, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_access(new ValueRow(u"Lumabo Albums folder"_s, {}, this)),
      m_denied(new NoticeLine(this)),
      m_allow(new QPushButton(u"Check the Lumabo Albums folder\u2026"_s, this)),
      m_saved(makeText({}, this, AdminLook::Sizes::caption)),
      m_error(makeText({}, this, AdminLook::Sizes::caption, nullptr)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_allow->setObjectName(u"allowPhotos"_s);
    // Otherwise Enter in a surrounding dialog could press this button.
    m_allow->setAutoDefault(false);
    m_error->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(AdminLook::orange)));
    layout->addWidget(m_access);
    layout->addWidget(m_denied);
    layout->addWidget(m_allow, 0, Qt::AlignLeft);
    layout->addWidget(m_saved);
    layout->addWidget(m_error);
    // The click only passes the request on; the row shows a new state when the engine signals
    // changed.
    connect(m_allow, &QPushButton::clicked, this, [this] { m_engine.requestPhotosAccess(); });
    connect(&engine, &AppState::changed, this, &PhotosAccessRow::refresh);
    refresh();
}

void PhotosAccessRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time it is shown, the access is read again without asking anything.
    m_engine.refreshPhotosAccess();
    // Called directly, so the row is up to date whether or not the engine signals a change for
    // that read.
    refresh();
}

// Sets each line from the engine's present state, hiding those with nothing to say, so it can run
// at any time and any number of times.
void PhotosAccessRow::refresh() {
    const PhotoLibraryAccess access = m_engine.photosAccess();
    const auto [text, good] = accessText(access);
    m_access->setValue(text, good ? Theme::confirm : AdminLook::orange);
    if (access == PhotoLibraryAccess::denied) {
        m_denied->set(
            u"exclamationmark.triangle.fill"_s,
            u"Not allowed. Lumabo can't write to its album folder (\u201cLumabo Albums\u201d in your "
            u"Pictures folder): check that folder's permissions. Sessions are still saved to the event "
            u"folder."_s,
            AdminLook::orange, AdminLook::Sizes::callout);
    } else {
        m_denied->clear();
    }
    // Asking makes sense only while the question is open; after a refusal the notice above
    // explains what to check instead.
    m_allow->setVisible(access == PhotoLibraryAccess::notDetermined);
    const QString saved = savedText(m_engine.photosSaved());
    m_saved->setText(saved);
    m_saved->setVisible(!saved.isEmpty());
    m_error->setText(m_engine.photosError().value_or(QString()));
    m_error->setVisible(m_engine.photosError().has_value());
}

// ---- Section ----------------------------------------------------------------------------------------------

QString GuestResultsSection::footerSentence(PrintMode mode) {
    switch (mode) {
    case PrintMode::manual:
        return u"Guests tap Print on the result screen."_s;
    case PrintMode::automatic:
        return u"Each photo prints once, as soon as it is ready, with the event's copies and print limits. "
               u"Guests "
               u"can print more while the limits allow."_s;
    case PrintMode::off:
        return u"Nothing is printed and there is no Print button."_s;
    }
    return {};
}

QString GuestResultsSection::footer(PrintMode mode) {
    // Only the first sentence depends on the mode. The online part is always included and is
    // worded as a condition, so the footer need not follow the gallery's state.
    return footerSentence(mode) + u" "_s + qrHelp + u" "_s + gifHelp + kOnlineFooter;
}

GuestResultsSection::GuestResultsSection(AppState& engine, RemoteSettings& settings, QWidget* parent)
    : QObject(parent), m_engine(engine), m_settings(settings) {
    const Platform::UserDefaults& defaults = engine.defaults();
    const PrintMode mode = AppSettings::printMode(defaults);
    // The section belongs to the parent widget, not to this object, which only keeps a pointer to
    // it.
    m_section = new FormSection(u"Guest results"_s, footer(mode), parent);
    FormCard* card = m_section->card();

    m_printing = new PickerRow(u"Printing"_s, card);
    m_printing->combo()->setObjectName(u"printingPicker"_s);
    for (PrintMode each : kModes) {
        // The raw value travels with each item as its data; selecting and storing go by that
        // value, so the labels can change freely.
        m_printing->combo()->addItem(Omberly::label(each), Omberly::toRaw(each));
    }
    m_printing->combo()->setCurrentIndex(m_printing->combo()->findData(Omberly::toRaw(mode)));
    card->addRow(m_printing);

    m_share = new ToggleSwitch(u"QR code for guests' phones"_s, card);
    m_share->setObjectName(u"shareSwitch"_s);
    // A missing key counts as on, which a plain boolean read could not tell from a stored off.
    // store() applies the same rule when it restores the switch, so the two must stay alike.
    m_share->setChecked(defaults.contains(AppSettings::Keys::shareEnabled)
                            ? defaults.boolean(AppSettings::Keys::shareEnabled)
                            : true);
    card->addRow(m_share);
    m_gif = new ToggleSwitch(u"GIF of the poses (photo layouts)"_s, card);
    m_gif->setObjectName(u"gifSwitch"_s);
    m_gif->setChecked(defaults.boolean(AppSettings::Keys::autoGif));
    card->addRow(m_gif);
    m_photos = new ToggleSwitch(u"Save to the Lumabo Albums folder (one album per event)"_s, card);
    m_photos->setObjectName(u"photosSwitch"_s);
    m_photos->setChecked(defaults.boolean(AppSettings::Keys::saveToPhotos));
    card->addRow(m_photos);
    m_photosRow = new PhotosAccessRow(engine, card);
    m_photosRow->setObjectName(u"photosAccessRow"_s);
    card->addRow(m_photosRow);
    // The online sharing rows go here, after the Photos rows.
    m_online = new OnlineResultsRows(engine, card);
    m_problem = new NoticeLine(card);
    m_problem->setObjectName(u"guestResultsProblem"_s);
    card->addRow(m_problem);

    // activated comes only from a user's choice, not from setCurrentIndex(), so putting the old
    // mode back in store() does not start another store. The clicked signals of the switches below
    // work the same way with setChecked().
    connect(m_printing->combo(), &QComboBox::activated, this, [this](int index) {
        const auto chosen = Omberly::fromRaw<PrintMode>(m_printing->combo()->itemData(index).toString());
        Omberly::BoothSettingsChange change;
        change.printMode = chosen.value_or(PrintMode::manual);
        store(change);
        // Read back from the defaults instead of taken from the choice: after a failed store the
        // footer then matches the restored picker.
        m_section->setFooter(footer(AppSettings::printMode(m_engine.defaults())));
    });
    connect(m_share, &ToggleSwitch::clicked, this, [this](bool on) {
        Omberly::BoothSettingsChange change;
        change.shareEnabled = on;
        store(change);
    });
    connect(m_gif, &ToggleSwitch::clicked, this, [this](bool on) {
        Omberly::BoothSettingsChange change;
        change.autoGif = on;
        store(change);
    });
    connect(m_photos, &ToggleSwitch::clicked, this, [this](bool on) {
        Omberly::BoothSettingsChange change;
        // Turned on, the settings host also asks for access if that is still open.
        change.saveToPhotos = on;
        store(change);
    });
    connect(&engine, &AppState::changed, this, &GuestResultsSection::refreshPhotosRow);
    refreshPhotosRow();
}

QComboBox* GuestResultsSection::printingPicker() const {
    return m_printing->combo();
}

// Passes the change to the settings host, which returns a message only on failure. All four
// controls are then restored from the defaults, not just the one clicked.
void GuestResultsSection::store(const Omberly::BoothSettingsChange& change) {
    if (const std::optional<QString> failed = m_settings.store(change)) {
        m_problem->set(u"exclamationmark.triangle.fill"_s, *failed, AdminLook::orange);
        // What could not be stored does not stay shown.
        const Platform::UserDefaults& defaults = m_engine.defaults();
        m_printing->combo()->setCurrentIndex(
            m_printing->combo()->findData(Omberly::toRaw(AppSettings::printMode(defaults))));
        m_share->setChecked(defaults.contains(AppSettings::Keys::shareEnabled)
                                ? defaults.boolean(AppSettings::Keys::shareEnabled)
                                : true);
        m_gif->setChecked(defaults.boolean(AppSettings::Keys::autoGif));
        m_photos->setChecked(defaults.boolean(AppSettings::Keys::saveToPhotos));
    } else {
        m_problem->clear();
    }
    m_engine.reloadActiveEvent();
    // Comes after the restoring above and the reload, since it reads both the switch and the live
    // event's settings.
    refreshPhotosRow();
}

void GuestResultsSection::refreshPhotosRow() {
    // Shown while Photos copies can happen: the booth-wide switch, or the live event's own setting.
    const bool copies = m_photos->isChecked() || m_engine.liveSettings().saveToPhotos;
    // isHidden() tells what was asked of this row itself, while isVisible() would also be false as
    // long as the window is not up. Equality means a mismatch: hidden although copies happen, or
    // shown although they don't. Otherwise nothing is touched, which keeps the frequent changed
    // signals from redrawing the card.
    if (m_photosRow->isHidden() == copies) {
        m_photosRow->setVisible(copies);
        m_section->card()->update();
    }
}

} // namespace Snapwell
