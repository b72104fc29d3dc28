/*
 * Puts fake gallery and Google servers behind the admin form through the makeOnline hook, so
 * account fetches, uploads and sign-in travel over real sockets. A test builds SheetsFixture, adds
 * events if it needs them, and opens a sheet with galleryView() or driveView(). Links opened from
 * the section land in a list, while the Drive sign-in page goes to browse(), which plays the
 * browser's way back to the booth.
 */
#pragma once

// The booth with its online sharing made of the real parts, over a gallery service and a Google of the
// test's own on loopback, with the General pane's Online section on a host window.

#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/GoogleDriveSettingsView.h"
#include "admin/OnlineGallerySettingsView.h"
#include "admin/OnlineSection.h"
#include "admin/OnlineSheet.h"
#include "booth/engine/AppState.h"
#include "online/CloudClient.h"
#include "online/CloudUploader.h"
#include "online/DriveUploader.h"
#include "online/FakeGalleryService.h"
#include "online/FakeGoogle.h"
#include "online/GoogleAuth.h"
#include "online/OnlineSharing.h"
#include "storage/EventStore.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QVBoxLayout>

namespace AdminTest {

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;

const QString kGalleryWeb = u"https://gallery.test"_s;

// What a browser does with the address Google sends it back to: one request to the booth's listener.
inline void browse(const QUrl& url) {
    // The host in the address is ignored; the port alone finds the listener on this machine. If
    // nothing accepts the connection, the function returns quietly and the failure shows up in the
    // caller's own wait.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port()));
    if (!socket.waitForConnected(kHangBoundMs)) {
        return;
    }
    // Dropping scheme and authority leaves path and query, the form a request line needs. The wait
    // that follows keeps the event loop running, so a listener on this same thread can answer.
    socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    (void)QTest::qWaitFor(
        [&] { return socket.state() == QAbstractSocket::UnconnectedState || socket.bytesAvailable() > 0; },
        kHangBoundMs);
}

// The booth with its online sharing made of the real parts, over loopback services.
struct SheetsFixture {
    // `boothKey`: a booth key is stored; `driveConnected`: Google Drive was connected before;
    // `gallerySetUp`: the installation names its online gallery service.
    explicit SheetsFixture(bool boothKey = true, bool driveConnected = false, bool gallerySetUp = true)
        : admin({}, [this, gallerySetUp](AppState::Services& services) {
              // The callback runs later than this line and reads the fakes, transport and network,
              // which are declared ahead of admin and so already exist. It also reads
              // admin.engine, so it must not be called before that member is built.
              services.makeOnline = [this, gallerySetUp] {
                  OnlineSharing::Options options;
                  options.baseDir = admin.engine.dataDir();
                  options.defaults = admin.engine.defaults;
                  options.transport = transport;
                  options.reachability = network;
                  options.driveConfig = GoogleDriveConfig::fromValues(FakeGoogle::clientID);
                  // An empty address is how an installation without a gallery service is
                  // expressed.
                  options.cloudBaseURL = gallerySetUp ? gallery.url() : QUrl();
                  options.galleryBaseURL = QUrl(kGalleryWeb);
                  options.makeParts = [this](const OnlineContext& context) {
                      auto cloud = std::make_shared<CloudClient>(context.cloudBaseURL, context.transport,
                                                                 context.secrets);
                      // The fake's endpoints are passed in, which keeps the sign-in traffic on
                      // loopback.
                      auto auth =
                          std::make_shared<GoogleAuth>(context.driveConfig, context.transport,
                                                       context.defaults, context.secrets, google.endpoints());
                      return OnlineParts{
                          cloud, std::make_shared<CloudUploader>(cloud, context.events), auth,
                          std::make_shared<DriveUploader>(auth, context.events, context.defaults)};
                  };
                  return std::make_unique<OnlineSharing>(std::move(options), admin.state().events());
              };
          }) {
        EXPECT_TRUE(gallery.http.isListening());
        EXPECT_TRUE(google.http.isListening());
        // Secrets and defaults are written before the section is created below, so its first
        // lookup finds them.
        if (boothKey) {
            admin.secrets->put(CloudClient::boothKeyAccount, gallery.boothKey);
        }
        if (driveConnected) {
            // A former connection takes three matching pieces: the token known to the fake Google,
            // the same token in the secret store, and the email in the defaults.
            google.refreshTokens.insert(u"rt-1"_s);
            admin.secrets->put(SecretStore::driveRefreshTokenAccount, u"rt-1"_s);
            admin.engine.defaults->set(GoogleAuth::emailKey, google.email);
        }
        host.resize(1280, 800);
        auto* layout = new QVBoxLayout(&host);
        section = new OnlineSection(admin.state(), &host, [this](const QUrl& url) { opened << url; });
        layout->addWidget(section->section());
        host.show();
    }

    Omberly::Event makeEvent(const QString& id, const QString& name, std::optional<bool> publicGallery = {}) {
        Omberly::Event event;
        event.id = id;
        event.name = name;
        // The date moves one day for each event already listed, so events made one after another
        // get different dates: with one listed, 15 June 2025; with two, 16 June.
        event.date = QDateTime(QDate(2025, 6, 14), QTime(12, 0), Qt::UTC)
                         .addDays(admin.state().events().list().size());
        event.createdAt = event.date;
        event.settings.publicGallery = publicGallery;
        const auto saved = admin.state().events().save(event);
        EXPECT_TRUE(saved);
        return saved.value_or(event);
    }

    OnlineGallerySettingsView& galleryView() {
        OnlineSheet* sheet = section->openGallerySheet();
        return *static_cast<OnlineGallerySettingsView*>(sheet->content());
    }
    GoogleDriveSettingsView& driveView() {
        OnlineSheet* sheet = section->openDriveSheet();
        auto* view = static_cast<GoogleDriveSettingsView*>(sheet->content());
        view->setBrowserOpener([this](const QUrl& page) {
            // The browser shows Google's page and comes back from the event loop.
            QTimer::singleShot(0, [this, page] {
                // When set, the page is left unanswered although the opener reports success, so
                // the sign-in stays open until it is cancelled.
                if (!browserRefuses) {
                    browse(google.signInPage(page, browserError));
                }
            });
            return true;
        });
        return *view;
    }
    OnlineSharing& online() { return admin.state().online(); }

    // The fakes, transport and network precede admin, whose callback uses them, and so outlive it.
    // host follows admin and is destroyed before it.
    FakeGalleryService gallery;
    FakeGoogle google;
    std::shared_ptr<URLSessionTransport> transport =
        std::make_shared<URLSessionTransport>(URLSessionTransport::Limits{});
    std::shared_ptr<FakeReachability> network = std::make_shared<FakeReachability>();
    AdminFixture admin;
    QWidget host;
    OnlineSection* section = nullptr;
    QList<QUrl> opened;
    QString browserError;
    bool browserRefuses = false;
};

} // namespace AdminTest
