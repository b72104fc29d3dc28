// The gallery's page bodies: colours, escaping of every value, the photo page's variants and the
// slideshow's photo list.

#include "GalleryTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace DeliveryTest;
using Snapwell::GalleryServer;

namespace {

QString text(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

} // namespace

TEST(GalleryPages, ColoursComeFromTheBrandingOrTheDefaults) {
    struct Case {
        std::optional<QString> accent;
        std::optional<QString> background;
        QString expectedAccent;
        QString expectedBackground;
    };
    // The second row shows the tidying: spaces are trimmed, a missing "#" is added, and letters
    // become upper case. Three-digit forms such as "abc" and "#fff" are not accepted and give the
    // default, as does text that would otherwise end the CSS rule and begin another. Accent and
    // background fall back separately, as the third row shows.
    const Case cases[] = {
        {std::nullopt, std::nullopt, u"#C4A35A"_s, u"#FAF7F2"_s},
        {u"c4a35a "_s, u"#102030"_s, u"#C4A35A"_s, u"#102030"_s},
        {u"#0a0b0c"_s, u"abc"_s, u"#0A0B0C"_s, u"#FAF7F2"_s},
        {u"#fff"_s, u"not a colour"_s, u"#C4A35A"_s, u"#FAF7F2"_s},
        {u"red;}body{display:none"_s, std::nullopt, u"#C4A35A"_s, u"#FAF7F2"_s},
    };
    for (const Case& c : cases) {
        Omberly::Event event;
        event.branding.accentHex = c.accent;
        event.branding.backgroundHex = c.background;
        const QString style = GalleryServer::style(event);
        // The closing semicolon makes sure that the colour is the entire value and nothing trails
        // behind it.
        EXPECT_TRUE(style.contains(u"background:"_s + c.expectedAccent + u';')) << style.toStdString();
        EXPECT_TRUE(style.contains(u"background:"_s + c.expectedBackground + u';')) << style.toStdString();
    }
    // Without an event there is no branding, so the default accent applies.
    EXPECT_TRUE(GalleryServer::style(std::nullopt).contains(u"background:#C4A35A;"_s));
}

TEST(GalleryPages, EveryEventTextIsEscaped) {
    Omberly::Event event;
    event.id = u"party"_s;
    event.name = u"Name"_s;
    event.branding.title = u"<b>Tom & Jerry's</b> \"party\""_s;
    // Covers all five characters that matter in HTML text and attributes: the two angle brackets,
    // the ampersand and both kinds of quote.
    const QString escaped = u"&lt;b&gt;Tom &amp; Jerry&#39;s&lt;/b&gt; &quot;party&quot;"_s;
    // title() returns text that is already escaped. The pages must contain it in just this form,
    // so escaping it a second time would fail below, with "&amp;lt;" in place of "&lt;".
    EXPECT_EQ(GalleryServer::title(event), escaped);
    for (const QByteArray& page :
         {GalleryServer::eventIndex(event, {u"s1"_s}), GalleryServer::page(event, u"s1"_s, {}),
          GalleryServer::slideshow(event)}) {
        EXPECT_TRUE(text(page).contains(escaped));
        EXPECT_FALSE(page.contains("<b>Tom"));
    }
    // A title that is present but empty falls back to the event's name, just as a missing one
    // does.
    event.branding.title = u""_s;
    EXPECT_EQ(GalleryServer::title(event), u"Name"_s);
    event.branding.title = std::nullopt;
    // The name takes the title's place here, so it has to be escaped on that path as well.
    event.name = u"<script>alert(1)</script>"_s;
    EXPECT_FALSE(GalleryServer::slideshow(event).contains("<script>alert"));
}

TEST(GalleryPages, TheLandingPageNamesTheBoothAndItsDefaultColours) {
    const QString page = text(GalleryServer::landing());
    // The page takes no event, so its opening can be compared literally.
    EXPECT_TRUE(page.startsWith(
        u"<!doctype html><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"_s));
    EXPECT_TRUE(page.contains(u"<title>Lumabo</title><h1>\U0001F4F8 Lumabo</h1>"_s));
    EXPECT_TRUE(page.contains(u"<p class=\"muted\">Scan the QR code at the booth to get your photo.</p>"_s));
}

TEST(GalleryPages, ThePhotoPageShowsTheAnimationOrThePhotoWithItsPoses) {
    GalleryFixture f;
    // Adds the one combination tested here that the fixture lacks, a still collage with poses. The
    // contents are single letters, which is enough because the page is built without decoding the
    // pictures.
    f.addSession(u"s_photo_poses"_s, {{u"collage.jpg"_s, "J"}, {u"poses.gif"_s, "P"}});
    const QString e = u"/e/"_s + GalleryFixture::eventID + u'/';

    // collage.gif and poses.gif: the animation, a gif download, no poses block.
    const QString animated = text(GalleryServer::page(f.event, GalleryFixture::animatedSession,
                                                      f.folder(GalleryFixture::animatedSession)));
    const QString a = e + GalleryFixture::animatedSession;
    // The link uses the public name animation.gif, while the file in the session folder is
    // collage.gif.
    EXPECT_TRUE(
        animated.contains(u"<h2>Party</h2><img class=\"photo\" src=\""_s + a + u"/animation.gif\""_s));
    EXPECT_TRUE(animated.contains(u"<a class=\"btn\" href=\""_s + a +
                                  u"/animation.gif\" download=\"snapwell-"_s +
                                  GalleryFixture::animatedSession + u".gif\">Download</a>"_s));
    // The session does have a poses.gif, but next to an animated collage it is not offered.
    EXPECT_FALSE(animated.contains(u"poses.gif"_s));

    // collage.jpg and poses.gif: the photo, then the poses block.
    const QString withPoses =
        text(GalleryServer::page(f.event, u"s_photo_poses"_s, f.folder(u"s_photo_poses"_s)));
    const QString p = e + u"s_photo_poses"_s;
    // In the same way, collage.jpg is reached as photo.jpg.
    EXPECT_TRUE(withPoses.contains(u"src=\""_s + p + u"/photo.jpg\""_s));
    EXPECT_TRUE(withPoses.contains(u"download=\"snapwell-s_photo_poses.jpg\">Download</a>"_s));
    // The second download name ends in "-poses.gif", so it stays distinct from the photo's own.
    EXPECT_TRUE(withPoses.contains(
        u"<p style=\"margin-top:32px\"><img class=\"photo\" src=\""_s + p +
        u"/poses.gif\" alt=\"Your poses, animated\"><br><a class=\"btn\" href=\""_s + p +
        u"/poses.gif\" download=\"snapwell-s_photo_poses-poses.gif\">Download GIF</a></p>"_s));

    // A plain photo: no poses block.
    const QString plain = text(
        GalleryServer::page(f.event, GalleryFixture::photoSession, f.folder(GalleryFixture::photoSession)));
    // Looks for the bare word, so neither a link nor the alternative text may be left over.
    EXPECT_FALSE(plain.contains(u"poses"_s));
}

TEST(GalleryPages, TheSlideshowListHoldsTheNewestTwoHundredVisiblePictures) {
    GalleryFixture f;
    // The number is padded to four digits, 0000 to 0249, so that sorting the names as text gives
    // the same order as counting.
    for (int i = 0; i < 250; ++i) {
        f.addSession(u"20260602_%1"_s.arg(i, 4, 10, QLatin1Char('0')), {{u"collage.jpg"_s, "J"}});
    }
    // Its name sorts after all the others, so it would lead the list if a session with nothing but
    // poses counted as a picture.
    f.addSession(u"20260603_nothing"_s, {{u"poses.gif"_s, "P"}});
    const QJsonObject list =
        QJsonDocument::fromJson(GalleryServer::slideshowList(f.event, *f.store)).object();
    const QJsonArray photos = list[u"photos"].toArray();
    // From 0249 down to 0050 makes 249 - 50 + 1 = 200 entries, so the limit cuts off the oldest
    // ones and not the newest.
    ASSERT_EQ(photos.size(), 200);
    const QString e = u"/e/"_s + GalleryFixture::eventID + u'/';
    EXPECT_EQ(photos.first().toString(), e + u"20260602_0249/photo.jpg"_s);
    EXPECT_EQ(photos.last().toString(), e + u"20260602_0050/photo.jpg"_s);
    EXPECT_FALSE(GalleryServer::slideshowList(f.event, *f.store).contains("nothing"));
    // The list is sent as compact JSON, without any space.
    EXPECT_FALSE(GalleryServer::slideshowList(f.event, *f.store).contains(' '));

    // Everything hidden: an empty list.
    for (const QString& session : f.store->sessions(GalleryFixture::eventID)) {
        f.store->setHidden(true, session, GalleryFixture::eventID);
    }
    // Compared byte for byte: the "photos" key stays, with an empty array, so a reader of the list
    // finds the same shape whether or not there are pictures.
    EXPECT_EQ(GalleryServer::slideshowList(f.event, *f.store), QByteArray(R"({"photos":[]})"));
}

TEST(GalleryPages, TheSlideshowPageHasItsElementsAndPollsItsList) {
    Omberly::Event event;
    event.id = u"party"_s;
    event.name = u"Party"_s;
    const QString page = text(GalleryServer::slideshow(event));
    // These texts are the contract between the markup and its script. The browser tests rely on
    // the "empty" and "count" ids and on the "slide" class. 'live.json' is relative, so from
    // /e/party/live it resolves to /e/party/live.json, and the list is fetched again every 8
    // seconds.
    for (const QString& part : {u"<meta charset=\"utf-8\">"_s, u"<title>Party</title>"_s,
                                u"<div id=\"empty\">The first photos will appear here.</div>"_s,
                                u"<div class=\"slide\" id=\"a\"><img alt=\"\"></div>"_s,
                                u"<div class=\"slide\" id=\"b\"><img alt=\"\"></div>"_s,
                                u"<footer><span>Party</span><span id=\"count\"></span></footer>"_s,
                                u"'live.json'"_s, u"setInterval(load, 8000)"_s, u"later(6000)"_s,
                                u"later(500)"_s, u"cache: 'no-store'"_s, u"transition:opacity 1.2s ease"_s}) {
        // Each part must occur literally, down to quotes and spaces, and the message names the one
        // that is absent.
        EXPECT_TRUE(page.contains(part)) << part.toStdString();
    }
}
