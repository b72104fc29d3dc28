#pragma once

#include "Omberly/PrintMode.h"
#include "delivery/PhotoPrinter.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class AppState;
class GalleryServer;
class TemplateStore;

// The ready check: a snapshot of facts about the booth, a fixed list of rules that rate them, and the
// verdict and headline of the findings. The rules and summaries are pure functions; the snapshot is
// gathered in two parts, what the engine holds (on the GUI thread) and what the disk and the secret
// store say (on a worker).
namespace Preflight {

enum class Level { ok = 0, note = 1, warning = 2, problem = 3 };
// A level from its raw value, 0 to 3 only.
std::optional<Level> levelFromRaw(int raw);

struct Item {
    QString id;
    Level level = Level::ok;
    QString title;
    QString detail;
    friend bool operator==(const Item&, const Item&) = default;
};

struct Inputs {
    QString eventName;
    QDateTime eventDate = QDateTime::currentDateTime();
    QDateTime now = QDateTime::currentDateTime();
    bool cameraReady = false;
    std::optional<QString> cameraName;
    qint64 layoutCount = 0;
    qint64 missingLayouts = 0;
    Omberly::PrintMode printMode = Omberly::PrintMode::manual;
    bool hasPrinter = false;
    // The queue as the print system sees it: paused or refusing jobs, with its reason, while it does not
    // print.
    PrinterStatus printerStatus;
    std::optional<QString> printerName;
    qint64 copies = 1;
    std::optional<qint64> freeBytes;
    bool shareEnabled = false;
    std::optional<QString> lanAddress;
    // Where the booth's gallery listens while it listens on this computer only (for tests); none while
    // it listens on the network.
    std::optional<QString> loopbackAddress;
    bool cloudUpload = false;
    // Whether guests' QR codes lead to the online gallery at all (else the booth's own gallery).
    bool onlineLinks = true;
    // Why the online gallery takes no uploads now (not set up, signed out, paused); none while it does.
    std::optional<QString> cloudBlocked;
    bool emailEnabled = false;
    bool emailConfigured = false;
    std::optional<QString> emailLastError;
    qint64 emailsWaiting = 0;
    bool saveToPhotos = false;
    bool photosAllowed = false;
    bool passwordIsDefault = false;
    std::optional<QString> slideshowURL;
    bool slideshowOn = false;
    qint64 idleTimeoutSeconds = 0;

    friend bool operator==(const Inputs&, const Inputs&) = default;
};

// What the disk says: the layout library and the data folder's volume.
struct DiskFacts {
    QStringList libraryIDs;          // the identifiers of the layouts in the library
    std::optional<qint64> freeBytes; // none when the volume does not say
};

// What the secret store says (with the settings that go with it).
struct SecretFacts {
    bool passwordIsDefault = false;
    bool emailConfigured = false;
    bool boothKeyStored = false; // the online gallery's booth key
};

// The engine's part of the snapshot, on the GUI thread; the other facts are left at their empty
// values. `eventLayoutIDs` receives the live event's layout identifiers for `complete`.
Inputs gatherFromEngine(AppState& state, QStringList& eventLayoutIDs);
// The disk facts; any thread, a worker's work (it lists a folder).
DiskFacts readDiskFacts(const TemplateStore& layouts, const QString& dataFolder);
// The secret facts; any thread, but it may wait as long as a locked keyring: the secret store's thread.
SecretFacts readSecretFacts(const std::shared_ptr<Platform::UserDefaults>& defaults);
// The snapshot with the other facts put in. Uploads to the online gallery, when the QR code relies on
// them, count as blocked without a booth key.
Inputs complete(Inputs inputs, const QStringList& eventLayoutIDs, const DiskFacts& disk,
                const SecretFacts& secrets);
// Gathers the three parts and calls `done` on the GUI thread with the snapshot, unless `context` is
// gone.
void gather(AppState& state, QObject* context, std::function<void(Inputs)> done);

QList<Item> items(const Inputs& inputs);
Level verdict(const QList<Item>& items);
QString headline(const QList<Item>& items);
// Most serious first; equal levels keep the rules' order.
QList<Item> sorted(const QList<Item>& items);

// Texts the rules put values into.
QString byteCount(qint64 bytes);
QString mediumDate(const QDateTime& date);

// Where the booth's gallery listens while it listens on this computer only; none while it listens on the
// network, or not at all.
std::optional<QString> galleryLoopback(const GalleryServer& gallery);
// Why nothing but this computer reaches a gallery that listens on `address` only.
QString loopbackReason(const QString& address);

} // namespace Preflight

} // namespace Snapwell
