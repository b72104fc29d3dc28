// The bodies the gallery sends: small self-contained pages in the event's colours, the TV slideshow
// with its script, and the slideshow's photo list.

#include "delivery/GalleryServer.h"

#include "Omberly/HexColor.h"
#include "storage/EventStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Snapwell {

namespace {

// A TV shows the newest photos; older ones stay on the guests' pages.
constexpr qsizetype kSlideshowPhotos = 200;

const QString kDefaultAccent = QStringLiteral("#C4A35A");
const QString kDefaultBackground = QStringLiteral("#FAF7F2");
const QString kViewport =
    QStringLiteral(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)");

// The event's own text never reaches the stylesheet: it is parsed to a number and written anew as
// "#" and six hex digits, so a malformed or hostile value cannot add CSS of its own. Whenever the
// parser gives no value, the fallback goes out.
QString color(const std::optional<QString>& hex, const QString& fallback) {
    const std::optional<quint32> value = Omberly::parseHexColor(hex);
    if (!value) {
        return fallback;
    }
    // The mask keeps the low 24 bits, and the zero fill keeps leading zeros: 0x0A35C4 becomes
    // "#0A35C4", where unpadded it would be the five digits "A35C4", which CSS does not accept as
    // a colour.
    return u'#' + QStringLiteral("%1").arg(*value & 0xFFFFFFU, 6, 16, QLatin1Char('0')).toUpper();
}

// Has the shape GalleryServer::response() splits: event "gala" and session "s1" give "/e/gala/s1",
// the guest's page, and a file name added after another "/" gives the picture. The result is not
// escaped, so callers writing HTML pass it through escapeHTML() first.
QString sessionPath(const Omberly::Event& event, const QString& session) {
    return QStringLiteral("/e/") + event.id + u'/' + session;
}

// Has to open the page, since browsers lay out a page without it in quirks mode.
QString doctype() {
    return QStringLiteral("<!doctype html>");
}

// Tied to the script below by its selectors: adding or removing "on" starts the 1.2 s fade, and an
// img whose src was removed is hidden, so a cleared slide shows no empty frame. The slides end
// 13vh above the bottom edge to leave the footer its room. The colours are fixed; the event's
// branding colours are not used here.
const QString kSlideshowStyle = QStringLiteral(
    "html,body{height:100%;margin:0;overflow:hidden;cursor:none}"
    "body{background:#0E0D0C radial-gradient(ellipse at 50% 45%,#2A2420 0%,#0E0D0C 70%);color:#F3EEE4;"
    "font-family:'New York','Iowan Old Style',Georgia,serif}"
    ".slide{position:absolute;top:6vh;left:6vw;right:6vw;bottom:13vh;display:flex;align-items:center;"
    "justify-content:center;opacity:0;transition:opacity 1.2s ease}"
    ".slide.on{opacity:1}"
    ".slide img{max-width:100%;max-height:100%;box-sizing:border-box;background:#FAF6EC;padding:1.4vh;"
    "border-radius:2px;box-shadow:0 1px 2px rgba(0,0,0,.5),0 12px 28px rgba(0,0,0,.45),"
    "0 40px 90px rgba(0,0,0,.4)}"
    ".slide img:not([src]){display:none}"
    "footer{position:absolute;left:6vw;right:6vw;bottom:4.5vh;display:flex;justify-content:space-between;"
    "align-items:baseline;font-size:3.2vh;letter-spacing:-0.01em}"
    "#count{font:600 1.5vh system-ui,sans-serif;letter-spacing:.2em;text-transform:uppercase;opacity:.6}"
    "#empty{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;font-size:5vh;"
    "opacity:.8}");

// Polls the list, shows each photo for six seconds with a cross-fade, and lets new photos jump the
// queue. Exactly one rotation runs at a time; an empty list stops it and the next photos start it.
// Stopping ends the rotation's generation: clearing a picture still loading aborts it without a load
// or error event, so the rotation would otherwise neither go on nor let the next photos start one.
const QString kSlideshowScript = QStringLiteral(R"JS(
(function () {
  var listURL = location.pathname.replace(/\/live\/?$/, '/') + 'live.json';
  var list = [], seen = {}, queue = [], index = 0, started = false, generation = 0;
  var front = document.getElementById('a'), back = document.getElementById('b');
  var empty = document.getElementById('empty'), count = document.getElementById('count');
  function clearSlides() {
    [front, back].forEach(function (slide) {
      slide.classList.remove('on');
      slide.querySelector('img').removeAttribute('src');
    });
  }
  function stop() { clearSlides(); started = false; generation += 1; }
  function load() {
    fetch(listURL, { cache: 'no-store' }).then(function (answer) {
      return answer.ok ? answer.json() : { photos: [] };
    }).then(function (data) {
      var photos = data && Array.isArray(data.photos) ? data.photos : [];
      var fresh = photos.filter(function (path) { return !seen[path]; });
      if (list.length > 0) {
        for (var i = fresh.length - 1; i >= 0; i--) { queue.push(fresh[i]); }
      }
      fresh.forEach(function (path) { seen[path] = true; });
      list = photos;
      count.textContent = list.length === 0 ? '' : list.length + (list.length === 1 ? ' photo' : ' photos');
      empty.style.display = list.length === 0 ? 'flex' : 'none';
      if (list.length === 0) {
        stop();
      } else if (!started) {
        started = true;
        next();
      }
    }).catch(function () {});
  }
  function next() {
    if (list.length === 0) { started = false; return; }
    var mine = generation;
    function later(delay) { setTimeout(function () { if (mine === generation) { next(); } }, delay); }
    var path;
    do {
      if (queue.length > 0) { path = queue.shift(); }
      else { path = list[index % list.length]; index += 1; }
    } while (list.indexOf(path) < 0);
    var image = back.querySelector('img');
    image.onload = function () {
      if (mine !== generation) { return; }
      if (list.length === 0) { stop(); return; }
      image.style.transform = 'rotate(' + (Math.random() * 2.4 - 1.2).toFixed(2) + 'deg)';
      back.classList.add('on');
      front.classList.remove('on');
      var shown = back; back = front; front = shown;
      later(6000);
    };
    image.onerror = function () { if (mine === generation) { later(500); } };
    image.removeAttribute('src');
    image.src = path;
  }
  load();
  setInterval(load, 8000);
})();
)JS");

} // namespace

// Quotes are replaced as well because the result also lands inside quoted attributes such as alt
// and href. One pass over the input means an "&" written by a replacement is not replaced again:
// Tom & "Jo" becomes Tom &amp; &quot;Jo&quot;. Text that is already escaped must not be passed in,
// or its "&" would be escaped a second time.
QString GalleryServer::escapeHTML(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QStringLiteral("&amp;");
            break;
        case u'<':
            escaped += QStringLiteral("&lt;");
            break;
        case u'>':
            escaped += QStringLiteral("&gt;");
            break;
        case u'"':
            escaped += QStringLiteral("&quot;");
            break;
        case u'\'':
            escaped += QStringLiteral("&#39;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString GalleryServer::accentColor(const std::optional<Omberly::Event>& event) {
    return event ? color(event->branding.accentHex, kDefaultAccent) : kDefaultAccent;
}

QString GalleryServer::backgroundColor(const std::optional<Omberly::Event>& event) {
    return event ? color(event->branding.backgroundHex, kDefaultBackground) : kDefaultBackground;
}

// Both spliced colours come from color() or the constants, so they need no escaping. Without an
// event, as on the landing page, the default colours apply.
QString GalleryServer::style(const std::optional<Omberly::Event>& event) {
    return kViewport + QStringLiteral("<style>body{font-family:system-ui,sans-serif;background:") +
           backgroundColor(event) +
           QStringLiteral(
               ";color:#2B2622;margin:0;padding:16px;text-align:center}"
               "h1,h2{font-weight:800}"
               "img.photo{max-width:100%;border-radius:14px;box-shadow:0 10px 30px rgba(0,0,0,.15)}"
               "a.btn{display:inline-block;margin-top:16px;background:") +
           accentColor(event) +
           QStringLiteral(";color:#fff;text-decoration:none;padding:14px 28px;border-radius:999px;"
                          "font-weight:700}"
                          ".grid{display:flex;flex-wrap:wrap;gap:14px;justify-content:center}"
                          ".card{background:#fff;border-radius:18px;box-shadow:0 8px 24px rgba(0,0,0,.1);"
                          "padding:10px;width:160px}"
                          ".card img{width:100%;border-radius:10px;display:block}"
                          ".muted{color:#8A8178}</style>");
}

// Comes back already escaped, ready for element text and for the alt attribute; callers insert it
// as it is. An empty branded title counts as none, so the event's name stands in.
QString GalleryServer::title(const Omberly::Event& event) {
    const std::optional<QString>& branded = event.branding.title;
    return escapeHTML(branded && !branded->isEmpty() ? *branded : event.name);
}

QByteArray GalleryServer::landing() {
    const QString html =
        doctype() + style(std::nullopt) + QStringLiteral("<title>Lumabo</title>") +
        QStringLiteral("<h1>\U0001F4F8 Lumabo</h1>") +
        QStringLiteral(R"(<p class="muted">Scan the QR code at the booth to get your photo.</p>)");
    return html.toUtf8();
}

// Expects sessions that have a photo.jpg, as response() filters them, for every card points at one
// without looking. An empty list still gives a valid page with an empty grid.
QByteArray GalleryServer::eventIndex(const Omberly::Event& event, const QStringList& sessions) {
    const QString name = title(event);
    QString html = doctype() + style(event) + QStringLiteral("<title>") + name +
                   QStringLiteral("</title><h1>") + name + QStringLiteral(R"(</h1><div class="grid">)");
    for (const QString& session : sessions) {
        // Escaped once and used twice: as the link to the session's page and, with "/photo.jpg"
        // added, as its picture. Lazy loading spares a phone from fetching a long gallery's
        // pictures all at once.
        const QString path = escapeHTML(sessionPath(event, session));
        html += QStringLiteral(R"(<a class="card" href=")") + path + QStringLiteral(R"("><img src=")") +
                path + QStringLiteral(R"(/photo.jpg" loading="lazy" alt=""></a>)");
    }
    html += QStringLiteral("</div>");
    return html.toUtf8();
}

QByteArray GalleryServer::page(const Omberly::Event& event, const QString& session,
                               const SessionFolder& folder) {
    const QString path = escapeHTML(sessionPath(event, session));
    const QString file = escapeHTML(session);
    // An animation takes the place of the photo, while the poses only come as a second picture
    // below a still photo, so a page never shows both GIFs. The names asked for are the public
    // ones; the table of routes maps them to stored files, "animation.gif" to "collage.gif" for
    // instance.
    const bool animated = servesFile(folder, u"animation.gif");
    const bool poses = !animated && servesFile(folder, u"poses.gif");
    const QString picture =
        path + (animated ? QStringLiteral("/animation.gif") : QStringLiteral("/photo.jpg"));
    // Follows the picture chosen above so that the saved file gets the right ending: session "s1"
    // downloads as "snapwell-s1.gif" when animated, else as "snapwell-s1.jpg". The poses add
    // "-poses" to stay apart from it.
    const QString extension = animated ? QStringLiteral("gif") : QStringLiteral("jpg");
    const QString name = title(event);

    QString html = doctype() + style(event) + QStringLiteral("<title>") + name +
                   QStringLiteral("</title><h2>") + name +
                   QStringLiteral(R"(</h2><img class="photo" src=")") + picture +
                   QStringLiteral(R"(" alt=")") + name + QStringLiteral(R"("><br><a class="btn" href=")") +
                   picture + QStringLiteral(R"(" download="snapwell-)") + file + u'.' + extension +
                   QStringLiteral(R"(">Download</a>)");
    if (poses) {
        const QString gif = path + QStringLiteral("/poses.gif");
        html += QStringLiteral(R"(<p style="margin-top:32px"><img class="photo" src=")") + gif +
                QStringLiteral(R"(" alt="Your poses, animated"><br><a class="btn" href=")") + gif +
                QStringLiteral(R"(" download="snapwell-)") + file +
                QStringLiteral(R"(-poses.gif">Download GIF</a></p>)");
    }
    return html.toUtf8();
}

// The script goes last in the body because it looks up "a", "b", "empty" and "count" as soon as it
// runs; renaming an id here breaks it. It goes in unescaped, so it must not contain a closing
// script tag. It gets no data from here, but derives its list's address from the page's own:
// "/e/gala/live" leads to "/e/gala/live.json".
QByteArray GalleryServer::slideshow(const Omberly::Event& event) {
    const QString name = title(event);
    const QString html =
        doctype() + QStringLiteral(R"(<html><head><meta charset="utf-8">)") + kViewport +
        QStringLiteral("<title>") + name + QStringLiteral("</title><style>") + kSlideshowStyle +
        QStringLiteral("</style></head><body>") +
        QStringLiteral(R"(<div id="empty">The first photos will appear here.</div>)") +
        QStringLiteral(
            R"(<div class="slide" id="a"><img alt=""></div><div class="slide" id="b"><img alt=""></div>)") +
        QStringLiteral("<footer><span>") + name +
        QStringLiteral(R"(</span><span id="count"></span></footer>)") + QStringLiteral("<script>") +
        kSlideshowScript + QStringLiteral("</script></body></html>");
    return html.toUtf8();
}

// Built afresh for each poll, so a session that is no longer served leaves the screen's list with
// the next one. The script knows a picture by its path: a session listed with its photo that later
// gains an animation changes path, counts as new and jumps the queue.
QByteArray GalleryServer::slideshowList(const Omberly::Event& event, const EventStore& events) {
    QJsonArray photos;
    for (const QString& session : events.sessions(event.id)) {
        // Counts the paths added, not the sessions visited: if 10 of the first 210 sessions have
        // nothing to show, the loop still reaches 200. The cut keeps the front of the list, so
        // showing the newest depends on sessions() giving those first.
        if (photos.size() >= kSlideshowPhotos) {
            break;
        }
        const std::optional<SessionFolder> folder = servedSession(events, event.id, session);
        if (!folder) {
            continue;
        }
        if (servesFile(*folder, u"animation.gif")) {
            // Left unescaped, unlike the paths in the pages: the JSON writer does its own quoting,
            // and the script assigns the path to the image's src instead of building markup from
            // it.
            photos.append(QString(sessionPath(event, session) + QStringLiteral("/animation.gif")));
        } else if (servesFile(*folder, u"photo.jpg")) {
            photos.append(QString(sessionPath(event, session) + QStringLiteral("/photo.jpg")));
        }
    }
    QJsonObject list;
    // Inserted even when empty: {"photos":[]} makes the script stop its rotation and show the
    // waiting text.
    list.insert(QStringLiteral("photos"), photos);
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

} // namespace Snapwell
