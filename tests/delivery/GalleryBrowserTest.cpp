// The event page and the TV slideshow in a real browser (headless Chromium from Debian), against the
// gallery on loopback: the pictures must load and show. The browser is driven over its DevTools pipe,
// so the test waits for what the page does instead of guessing how long it takes. Skips when Chromium
// is missing, except on CI.

#include "GalleryTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace DeliveryTest;
using Snapwell::GalleryServer;

namespace {

const QString kChromium = u"/usr/bin/chromium"_s;

// A headless Chromium that reaches nothing but this machine's loopback and phones home to nobody,
// spoken to through the DevTools protocol on the pipe it reads as descriptor 3 and writes as 4.
class Browser {
public:
    // If a pipe cannot be made, m_started stays false. Every call() then answers with an empty
    // object and open() returns false, so a test fails at its first assertion instead of hanging.
    explicit Browser(const QString& profile) {
        int toBrowser[2];
        int fromBrowser[2];
        // O_CLOEXEC keeps these descriptors from leaking into the browser. The copies that dup2
        // makes do not inherit the flag, so 3 and 4 stay open across the exec.
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
            return;
        }
        m_write = toBrowser[1];
        m_read = fromBrowser[0];
        const int childRead = toBrowser[0];
        const int childWrite = fromBrowser[1];
        // Runs in the child between fork and exec, where only async-signal-safe calls such as
        // fcntl and dup2 are allowed. The detour matters when, say, childWrite is itself 3: a
        // direct dup2(childRead, 3) would close it before it had been copied. F_DUPFD_CLOEXEC
        // picks a free number from 100 up.
        m_process.setChildProcessModifier([childRead, childWrite] {
            // Out of the way first, so that neither lands on the other's number.
            const int in = ::fcntl(childRead, F_DUPFD_CLOEXEC, 100);
            const int out = ::fcntl(childWrite, F_DUPFD_CLOEXEC, 100);
            ::dup2(in, 3);
            ::dup2(out, 4);
        });
        // Nobody reads the browser's ordinary output, and the protocol has its own pipe, so both
        // streams are discarded.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(kChromium,
                        {u"--headless"_s, u"--remote-debugging-pipe"_s, u"--no-sandbox"_s, u"--disable-gpu"_s,
                         u"--no-first-run"_s, u"--no-default-browser-check"_s,
                         u"--disable-background-networking"_s, u"--disable-component-update"_s,
                         u"--disable-sync"_s, u"--disable-extensions"_s, u"--disable-dev-shm-usage"_s,
                         u"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"_s,
                         u"--user-data-dir="_s + profile, u"--hide-scrollbars"_s, u"about:blank"_s});
        ::close(childRead);
        ::close(childWrite);
        // The parent has closed its copies of the child's ends by now. Only then does read()
        // report the end of the stream once the browser is gone, because a write end still open
        // here would keep the pipe alive.
        m_started = m_process.waitForStarted(kBound);
    }
    // Asks the browser to quit and kills it only when it does not go within kBound. The pipes are
    // closed last, as the request to quit still travels over them.
    ~Browser() {
        if (m_started) {
            call(u"Browser.close"_s, {});
            if (!m_process.waitForFinished(kBound)) {
                m_process.kill();
                m_process.waitForFinished(kBound);
            }
        }
        ::close(m_write);
        ::close(m_read);
    }
    // A copy would close the same two descriptors a second time.
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // A tab of the given size showing `url`; false when the browser does not answer.
    bool open(const QString& url) {
        const QString target =
            call(u"Target.createTarget"_s, {{u"url"_s, u"about:blank"_s}})[u"targetId"].toString();
        // With flatten set, messages for the tab travel over the same pipe and are told apart by
        // the sessionId, which call() adds from now on.
        m_session =
            call(u"Target.attachToTarget"_s, {{u"targetId"_s, target}, {u"flatten"_s, true}})[u"sessionId"]
                .toString();
        // A failure in either call above ends up here, because a value missing from an empty reply
        // reads as an empty string.
        if (m_session.isEmpty()) {
            return false;
        }
        // A fixed viewport of 1280 by 800 at scale 1 gives 1,024,000 pixels, and the pixel counts
        // the tests ask for relate to that size.
        call(u"Emulation.setDeviceMetricsOverride"_s,
             {{u"width"_s, 1280}, {u"height"_s, 800}, {u"deviceScaleFactor"_s, 1}, {u"mobile"_s, false}});
        // A frameId says that the navigation was taken up, not that the page has loaded. Tests
        // therefore follow up with waitFor().
        return call(u"Page.navigate"_s, {{u"url"_s, url}}).contains(u"frameId");
    }
    // Runs `expression` in the page and waits for the promise it gives.
    QString evaluate(const QString& expression) {
        const QJsonObject answer =
            call(u"Runtime.evaluate"_s, {{u"expression"_s, expression}, {u"awaitPromise"_s, true}});
        // call() has already removed the reply's outer "result"; this one is the evaluated object.
        // Only a text comes through: a number or a boolean reads as an empty string.
        return answer[u"result"].toObject()[u"value"].toString();
    }
    QImage screenshot() {
        // If the call fails, the data is empty and the image comes out null, which callers can
        // test with isNull().
        const QByteArray data = QByteArray::fromBase64(
            call(u"Page.captureScreenshot"_s, {{u"format"_s, u"png"_s}})[u"data"].toString().toLatin1());
        return QImage::fromData(data, "PNG");
    }

private:
    // Sends one command and blocks until its reply arrives or kBound has passed. A failed write, a
    // closed pipe, a timeout and a protocol error all give an empty object, since an error reply
    // carries no "result".
    QJsonObject call(const QString& method, const QJsonObject& params) {
        if (!m_started) {
            return {};
        }
        QJsonObject message{{u"id"_s, ++m_id}, {u"method"_s, method}, {u"params"_s, params}};
        // Target and Browser commands are addressed to the browser as a whole, so they go without
        // the tab's session.
        if (!m_session.isEmpty() && !method.startsWith(u"Target.") && !method.startsWith(u"Browser.")) {
            message.insert(u"sessionId"_s, m_session);
        }
        // On this pipe each message ends with a NUL byte, in both directions.
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
        if (::write(m_write, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
            return {};
        }
        const QDeadlineTimer deadline(kBound);
        while (!deadline.hasExpired()) {
            // One read may bring several messages or part of one. With "A", NUL, "B", NUL, "C" in
            // the buffer, A and B are taken out in turn and C waits for the rest of its bytes.
            qsizetype end = m_buffer.indexOf('\0');
            while (end >= 0) {
                const QJsonObject reply = QJsonDocument::fromJson(m_buffer.left(end)).object();
                m_buffer.remove(0, end + 1);
                // Events carry no id and read as 0, while requests count from 1, so they never
                // match and are dropped. So is a late reply to an earlier call that timed out.
                if (reply[u"id"].toInt() == m_id) {
                    return reply[u"result"].toObject();
                }
                end = m_buffer.indexOf('\0');
            }
            pollfd readable{m_read, POLLIN, 0};
            // The wait is kept at 1 ms or more because poll() takes a negative value as no limit.
            // A timeout or an interrupting signal goes back to the loop, where the deadline
            // decides.
            if (::poll(&readable, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0) {
                continue;
            }
            char piece[65536];
            const ssize_t got = ::read(m_read, piece, sizeof piece);
            // Zero means the browser has closed its end, so no reply can follow.
            if (got <= 0) {
                return {};
            }
            m_buffer.append(piece, got);
        }
        return {};
    }

    QProcess m_process;
    bool m_started = false;
    int m_write = -1;
    int m_read = -1;
    int m_id = 0;
    // Empty until open() has attached to a tab.
    QString m_session;
    // Bytes received but not yet used; they outlive a call, since a read can end in the middle of
    // a message.
    QByteArray m_buffer;
};

// Waits in the page until `condition` (a JavaScript expression) gives a text, for at most 45 seconds.
QString waitFor(Browser& browser, const QString& condition) {
    // The condition is tried every 50 ms. One that throws, for instance because an element does
    // not exist yet, counts as not fulfilled. It has to end in a text, as in "... && 'cleared'",
    // because evaluate() turns a bare true into an empty string. Running out of time gives 'timed
    // out', which then shows up in the failed comparison.
    return browser.evaluate(
        u"new Promise(resolve => { const started = Date.now(); const check = () => { "
        "let value = null; try { value = ("_s +
        condition +
        u"); } catch (e) {} if (value) { resolve(value); } else if (Date.now() - started > 45000) "
        "{ resolve('timed out'); } else { setTimeout(check, 50); } }; check(); })"_s);
}

// Pixels whose hue is `colour`'s, whatever its brightness.
qsizetype pixelsTinted(const QImage& image, const QColor& colour) {
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Greys and dark pixels are left out first, as their hue says little or is -1. The
            // margin of 15 degrees absorbs the colour shifts of JPEG and scaling. Hues are
            // subtracted without wrapping at 360, which suits the three used here.
            if (pixel.saturation() > 150 && pixel.value() > 100 &&
                std::abs(pixel.hue() - colour.hue()) < 15) {
                ++count;
            }
        }
    }
    return count;
}

// With LUMABO_TEST_SCREENSHOTS naming a folder, the browser's screenshots are kept there for people
// to look at.
void keepForReview(const QImage& shot, const QString& name) {
    // An unset variable reads as empty and nothing is saved. The result of save() is ignored, so
    // keeping a picture cannot fail a test.
    const QString folder = qEnvironmentVariable("LUMABO_TEST_SCREENSHOTS");
    if (!folder.isEmpty() && !shot.isNull()) {
        shot.save(QDir(folder).filePath(name + u".png"_s), "PNG");
    }
}

// A real, decodable picture is needed because the pages are checked for images with a naturalWidth
// above 0.
QByteArray jpeg(const QColor& colour) {
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// The hues are 300, 180 and 60 degrees, far enough apart that no pixel can count for two of them.
const QColor kMagenta(255, 0, 255);
const QColor kCyan(0, 255, 255);
const QColor kYellow(255, 255, 0);

// The fixture's event with real pictures: an older magenta photo, a newer cyan one, a hidden yellow one.
struct BrowserGallery {
    // All pictures are in place before the server starts. The two GIFs are removed so that the
    // second session is shown by its still photo, at photo.jpg, like the first.
    BrowserGallery() {
        writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), jpeg(kMagenta));
        writeFile(f.sessionFile(GalleryFixture::animatedSession, u"collage.jpg"_s), jpeg(kCyan));
        QFile::remove(f.sessionFile(GalleryFixture::animatedSession, u"collage.gif"_s));
        QFile::remove(f.sessionFile(GalleryFixture::animatedSession, u"poses.gif"_s));
        writeFile(f.sessionFile(GalleryFixture::hiddenSession, u"collage.jpg"_s), jpeg(kYellow));
        port = f.start();
    }
    QString url(const QString& path) const {
        return u"http://127.0.0.1:"_s + QString::number(port) + u"/e/"_s + GalleryFixture::eventID + path;
    }
    // Relative to the site, without host and port, because the tests compare it with the src
    // attribute exactly as it is written in the page.
    QString path(const QString& session) const {
        return u"/e/"_s + GalleryFixture::eventID + u'/' + session + u"/photo.jpg"_s;
    }

    GalleryFixture f;
    QTemporaryDir profile;
    quint16 port = 0;
};

} // namespace

TEST(GalleryBrowser, TheEventPageLoadsEveryVisiblePhoto) {
    TEST_NEEDS(QFileInfo::exists(kChromium), std::string("Chromium is missing (Debian package chromium)"));
    // Declared before the browser and so destroyed after it: the server and the profile folder
    // have to last until Chromium has quit.
    BrowserGallery gallery;
    Browser browser(gallery.profile.path());
    ASSERT_TRUE(browser.open(gallery.url(QString())));
    // The length check is needed because every() is true for an empty list. naturalWidth is needed
    // because a picture that failed to load also counts as complete.
    const QString loaded =
        waitFor(browser, u"[...document.images].length > 0 && [...document.images].every(i => "
                         "i.complete && i.naturalWidth > 0) && [...document.images].map(i => "
                         "i.getAttribute('src')).join(',')"_s);
    // The newest comes first, and the hidden session must not appear at all.
    EXPECT_EQ(loaded, gallery.path(GalleryFixture::animatedSession) + u',' +
                          gallery.path(GalleryFixture::photoSession));
    const QImage shot = browser.screenshot();
    ASSERT_FALSE(shot.isNull());
    keepForReview(shot, u"gallery-event-page"_s);
    // 5000 pixels are about half a percent of the viewport, enough to show that the photo was
    // really painted. Not one yellow pixel may appear, since that is the hidden photo.
    EXPECT_GT(pixelsTinted(shot, kMagenta), 5000);
    EXPECT_GT(pixelsTinted(shot, kCyan), 5000);
    EXPECT_EQ(pixelsTinted(shot, kYellow), 0);
}

TEST(GalleryBrowser, TheSlideshowShowsTheNewestPhotoAndCountsThem) {
    TEST_NEEDS(QFileInfo::exists(kChromium), std::string("Chromium is missing (Debian package chromium)"));
    BrowserGallery gallery;
    Browser browser(gallery.profile.path());
    ASSERT_TRUE(browser.open(gallery.url(u"/live"_s)));
    // Shown: the slide is on, its picture loaded and the cross-fade over.
    const QString shown = waitFor(
        browser, u"(() => { const slide = document.querySelector('.slide.on'); const image = slide && "
                 "slide.querySelector('img'); return image && image.complete && image.naturalWidth > 0 && "
                 "getComputedStyle(slide).opacity === '1' && image.getAttribute('src') + '|' + "
                 "document.getElementById('count').textContent + '|' + "
                 "getComputedStyle(document.getElementById('empty')).display; })()"_s);
    // The count leaves out the hidden photo, and the notice for an empty gallery must not be
    // displayed.
    EXPECT_EQ(shown, gallery.path(GalleryFixture::animatedSession) + u"|2 photos|none"_s);
    const QImage shot = browser.screenshot();
    ASSERT_FALSE(shot.isNull());
    keepForReview(shot, u"gallery-slideshow"_s);
    // The newest photo, on its paper mount, fills much of the screen.
    EXPECT_GT(pixelsTinted(shot, kCyan), 100000);
    EXPECT_EQ(pixelsTinted(shot, kYellow), 0);
}

TEST(GalleryBrowser, TheSlideshowClearsWhenEverythingIsHiddenAndResumesWithAPhotoShownAgain) {
    TEST_NEEDS(QFileInfo::exists(kChromium), std::string("Chromium is missing (Debian package chromium)"));
    BrowserGallery gallery;
    Browser browser(gallery.profile.path());
    ASSERT_TRUE(browser.open(gallery.url(u"/live"_s)));
    // Gives the source of the current slide once its picture has loaded and the fade is over. It
    // is used before the hiding and again after a photo returns.
    const QString shownSource =
        u"(() => { const slide = document.querySelector('.slide.on'); const image = slide && "
        "slide.querySelector('img'); return image && image.complete && image.naturalWidth > 0 "
        "&& getComputedStyle(slide).opacity === '1' && image.getAttribute('src'); })()"_s;
    ASSERT_EQ(waitFor(browser, shownSource), gallery.path(GalleryFixture::animatedSession));

    // Hidden through the store while the page is open. Nothing reloads the page, so it has to find
    // out by asking for its list again.
    for (const QString& session : {GalleryFixture::photoSession, GalleryFixture::animatedSession}) {
        ASSERT_TRUE(gallery.f.store->setHidden(true, session, GalleryFixture::eventID));
    }
    // Cleared means more than showing the notice: no slide is on, no picture keeps its src, and
    // the count is blank.
    const QString cleared = waitFor(
        browser, u"getComputedStyle(document.getElementById('empty')).display !== 'none' && "
                 "!document.querySelector('.slide.on') && !document.querySelector('.slide img[src]') && "
                 "document.getElementById('count').textContent === '' && 'cleared'"_s);
    EXPECT_EQ(cleared, u"cleared"_s);
    EXPECT_EQ(pixelsTinted(browser.screenshot(), kCyan), 0);

    // Only the older photo comes back. The newer one stays hidden, so the slide must now be the
    // magenta picture.
    ASSERT_TRUE(gallery.f.store->setHidden(false, GalleryFixture::photoSession, GalleryFixture::eventID));
    EXPECT_EQ(waitFor(browser, shownSource), gallery.path(GalleryFixture::photoSession));
    EXPECT_GT(pixelsTinted(browser.screenshot(), kMagenta), 100000);
}
