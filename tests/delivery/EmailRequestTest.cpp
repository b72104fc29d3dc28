/*
 * Pins the HTTP requests that carry a guest's photo to Resend, Postmark or SendGrid, without
 * sending anything. Small builders make an outbox item and settings, Mailer turns them into a
 * request, and the tests parse its JSON body back to compare fields. The later tests look at the
 * HTML message, partly through a request and partly by calling htmlBody directly. Expected HTML is
 * compared as text, so a change of style or spacing in Mailer has to be repeated here.
 */
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "delivery/OutboxItem.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

using Snapwell::EmailConfig;
using Snapwell::EmailProvider;
using Snapwell::HTTPRequest;
using Snapwell::Mailer;
using Snapwell::OutboxItem;

namespace {

const QString kLink = QStringLiteral("https://photos.example/s/abc");
// The opening tag of a message paragraph. Counting it counts the paragraphs, and putting it before
// a text proves that the paragraph starts with that text.
const QString kParagraph =
    QStringLiteral(R"(<p style="margin:0 0 14px;font-size:16px;line-height:1.5;color:#3a3530">)");

// Sets only what the requests depend on; the other fields keep their defaults. With no arguments
// the item has neither link nor accent, which selects the attachment note and the fallback colour.
OutboxItem item(std::optional<QString> link = std::nullopt, std::optional<QString> accent = std::nullopt) {
    OutboxItem made;
    made.to = QStringLiteral("guest@example.com");
    made.attachmentPath = QStringLiteral("/data/collage.jpg");
    made.eventName = QStringLiteral("Summer Gala");
    made.accentHex = std::move(accent);
    made.link = std::move(link);
    return made;
}

// Subject, body and sender name keep the defaults of EmailConfig. Some tests rely on that: the
// default subject gives "Your photo from" and the event name.
EmailConfig config(EmailProvider provider = EmailProvider::resend) {
    EmailConfig made;
    made.provider = provider;
    made.fromAddress = QStringLiteral("booth@example.com");
    return made;
}

// A missing or unreadable body gives an empty object, so a broken request shows up as failed field
// comparisons.
QJsonObject bodyOf(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

// The provider comes from the settings, so this serves Postmark and SendGrid as well as Resend.
// The attachment is the five bytes "photo", which the field test expects as cGhvdG8= in Base64.
QJsonObject resendBody(const OutboxItem& it, const EmailConfig& c,
                       const QString& filename = u"collage.jpg"_s) {
    return bodyOf(Mailer::request(it, c, QStringLiteral("key"), QByteArrayLiteral("photo"), filename));
}

} // namespace

TEST(EmailRequest, EachProviderGetsItsAddressMethodAndKeyHeader) {
    struct Case {
        EmailProvider provider;
        const char* url;
        QByteArray keyHeader;
        QByteArray keyValue;
    };
    // Resend and SendGrid take the key as a bearer token, while Postmark expects it bare in a
    // header of its own.
    const Case cases[] = {
        {EmailProvider::resend, "https://api.resend.com/emails", "Authorization", "Bearer re_123"},
        {EmailProvider::postmark, "https://api.postmarkapp.com/email", "X-Postmark-Server-Token", "re_123"},
        {EmailProvider::sendgrid, "https://api.sendgrid.com/v3/mail/send", "Authorization", "Bearer re_123"},
    };
    for (const Case& c : cases) {
        const HTTPRequest request = Mailer::request(item(), config(c.provider), QStringLiteral("re_123"),
                                                    QByteArrayLiteral("jpeg"), QStringLiteral("collage.jpg"));
        EXPECT_EQ(request.url, QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(request.method, QByteArrayLiteral("POST"));
        EXPECT_EQ(request.timeout, std::chrono::seconds(60));
        EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
        EXPECT_EQ(request.header("Accept"), QByteArrayLiteral("application/json"));
        EXPECT_EQ(request.header(c.keyHeader), c.keyValue) << c.url;
        // Serialised compactly with sorted keys.
        ASSERT_TRUE(request.body);
        // QJsonObject keeps its keys sorted, so parsing and writing again gives the same bytes
        // only if the request was compact and sorted to begin with.
        EXPECT_EQ(*request.body, QJsonDocument(bodyOf(request)).toJson(QJsonDocument::Compact));
    }
}

TEST(EmailRequest, TheEventNameFillsEveryPlaceholder) {
    EmailConfig c = config();
    // Two placeholders in one text show that replacement does not stop at the first, and the body
    // is filled in the same way as the subject.
    c.subject = QStringLiteral("{event}: your photo from {event}");
    c.body = QStringLiteral("Thanks for coming to {event}!");
    QJsonObject body = resendBody(item(), c);
    EXPECT_EQ(body[u"subject"].toString(), QStringLiteral("Summer Gala: your photo from Summer Gala"));
    EXPECT_EQ(body[u"text"].toString(), QStringLiteral("Thanks for coming to Summer Gala!"));

    // A subject without a placeholder goes out as typed; the event name is not appended.
    c.subject = QStringLiteral("Your photo");
    body = resendBody(item(), c);
    EXPECT_EQ(body[u"subject"].toString(), QStringLiteral("Your photo"));
}

TEST(EmailRequest, TheSenderIsQuotedWhenItsNameNeedsIt) {
    struct Case {
        EmailProvider provider;
        QString name;
        QString from;
    };
    // A space alone needs no quotes, but a comma, quote, backslash or angle bracket does. Inside
    // the quotes, a quote and a backslash get a backslash before them. CR and LF become one space
    // each, so "Two\r\nLines" has two spaces and cannot start a new header line. Without a name
    // the bare address is sent, with no angle brackets.
    const Case cases[] = {
        {EmailProvider::resend, QStringLiteral("Lumabo"), QStringLiteral("Lumabo <booth@example.com>")},
        {EmailProvider::resend, QStringLiteral("Summer Booth"),
         QStringLiteral("Summer Booth <booth@example.com>")},
        {EmailProvider::resend, QString(), QStringLiteral("booth@example.com")},
        {EmailProvider::postmark, QString(), QStringLiteral("booth@example.com")},
        {EmailProvider::resend, QStringLiteral("Smith, Jane"),
         QStringLiteral(R"("Smith, Jane" <booth@example.com>)")},
        {EmailProvider::postmark, QStringLiteral(R"(The "Best" Booth)"),
         QStringLiteral(R"("The \"Best\" Booth" <booth@example.com>)")},
        {EmailProvider::resend, QStringLiteral(R"(Back\slash)"),
         QStringLiteral(R"("Back\\slash" <booth@example.com>)")},
        {EmailProvider::resend, QStringLiteral("Evil <x@y.z>"),
         QStringLiteral(R"("Evil <x@y.z>" <booth@example.com>)")},
        {EmailProvider::resend, QStringLiteral("Two\r\nLines"),
         QStringLiteral(R"("Two  Lines" <booth@example.com>)")},
    };
    for (const Case& c : cases) {
        EmailConfig cfg = config(c.provider);
        cfg.fromName = c.name;
        const QJsonObject body = resendBody(item(), cfg);
        // Resend and Postmark spell the same field differently, and QJsonObject looks keys up
        // case-sensitively.
        const QString key =
            c.provider == EmailProvider::resend ? QStringLiteral("from") : QStringLiteral("From");
        EXPECT_EQ(body[key].toString(), c.from) << c.name.toStdString();
    }

    // SendGrid takes the name apart from the address: as typed, and only when there is one.
    EmailConfig cfg = config(EmailProvider::sendgrid);
    // The comma needs no quoting here, because name and address are separate JSON fields.
    cfg.fromName = QStringLiteral("Smith, Jane");
    EXPECT_EQ(resendBody(item(), cfg)[u"from"].toObject(),
              (QJsonObject{{u"email"_s, u"booth@example.com"_s}, {u"name"_s, u"Smith, Jane"_s}}));
    // An empty name leaves the key out altogether; comparing the whole object would catch an empty
    // "name" entry.
    cfg.fromName.clear();
    EXPECT_EQ(resendBody(item(), cfg)[u"from"].toObject(),
              (QJsonObject{{u"email"_s, u"booth@example.com"_s}}));
}

TEST(EmailRequest, TheAttachmentIsBase64WithATypeFromItsName) {
    struct Case {
        QString filename;
        QString type;
    };
    // Only a final ".gif", in upper or lower case, gives image/gif. The bare name "gif" has no dot
    // and "collage.gif.png" ends otherwise, so both fall to image/jpeg, which is also the answer
    // for a PNG name.
    const Case cases[] = {
        {QStringLiteral("collage.gif"), QStringLiteral("image/gif")},
        {QStringLiteral("COLLAGE.GIF"), QStringLiteral("image/gif")},
        {QStringLiteral("poses.GiF"), QStringLiteral("image/gif")},
        {QStringLiteral("collage.jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/jpeg")},
        {QStringLiteral("collage.gif.png"), QStringLiteral("image/jpeg")},
    };
    // The length is given because the data holds a zero byte, where a length measured from the C
    // string would stop. It shows that binary content reaches the Base64 text uncut.
    const QByteArray bytes("\xff\xd8\xff\xe0 photo bytes \x00\x01", 18);
    for (const Case& c : cases) {
        const QJsonObject postmark =
            bodyOf(Mailer::request(item(), config(EmailProvider::postmark), u"k"_s, bytes, c.filename));
        EXPECT_EQ(postmark[u"Attachments"].toArray(),
                  (QJsonArray{QJsonObject{{u"Name"_s, c.filename},
                                          {u"Content"_s, QString::fromLatin1(bytes.toBase64())},
                                          {u"ContentType"_s, c.type}}}))
            << c.filename.toStdString();
        // SendGrid uses its own field names and also wants a disposition. The whole array is
        // compared, so an extra or missing field fails too.
        const QJsonObject sendgrid =
            bodyOf(Mailer::request(item(), config(EmailProvider::sendgrid), u"k"_s, bytes, c.filename));
        EXPECT_EQ(sendgrid[u"attachments"].toArray(),
                  (QJsonArray{QJsonObject{{u"content"_s, QString::fromLatin1(bytes.toBase64())},
                                          {u"filename"_s, c.filename},
                                          {u"type"_s, c.type},
                                          {u"disposition"_s, u"attachment"_s}}}));
    }
}

TEST(EmailRequest, TheProvidersBodiesHoldTheirFields) {
    const OutboxItem it = item();
    const QJsonObject resend = resendBody(it, config(EmailProvider::resend));
    // keys() returns sorted names, so the comparison is exact: a field that is added, dropped or
    // renamed fails the test.
    EXPECT_EQ(resend.keys(),
              (QStringList{u"attachments"_s, u"from"_s, u"html"_s, u"subject"_s, u"text"_s, u"to"_s}));
    EXPECT_EQ(resend[u"to"].toArray(), QJsonArray{u"guest@example.com"_s});
    // Resend gets no content type, only the file name and the Base64 text.
    EXPECT_EQ(resend[u"attachments"].toArray(),
              (QJsonArray{QJsonObject{{u"filename"_s, u"collage.jpg"_s}, {u"content"_s, u"cGhvdG8="_s}}}));

    const QJsonObject postmark = resendBody(it, config(EmailProvider::postmark));
    EXPECT_EQ(postmark.keys(), (QStringList{u"Attachments"_s, u"From"_s, u"HtmlBody"_s, u"MessageStream"_s,
                                            u"Subject"_s, u"TextBody"_s, u"To"_s}));
    EXPECT_EQ(postmark[u"To"].toString(), QStringLiteral("guest@example.com"));
    EXPECT_EQ(postmark[u"MessageStream"].toString(), QStringLiteral("outbound"));

    const QJsonObject sendgrid = resendBody(it, config(EmailProvider::sendgrid));
    EXPECT_EQ(sendgrid.keys(),
              (QStringList{u"attachments"_s, u"content"_s, u"from"_s, u"personalizations"_s, u"subject"_s}));
    // SendGrid nests the recipient two levels deep, while Resend takes a plain array and Postmark
    // a single string.
    EXPECT_EQ(
        sendgrid[u"personalizations"].toArray(),
        (QJsonArray{QJsonObject{{u"to"_s, QJsonArray{QJsonObject{{u"email"_s, u"guest@example.com"_s}}}}}}));
    const QJsonArray content = sendgrid[u"content"].toArray();
    // Has to hold before the entries are indexed. The plain text comes first and the HTML second,
    // and both equal what Resend receives, so the message does not depend on the provider.
    ASSERT_EQ(content.size(), 2);
    EXPECT_EQ(content[0].toObject()[u"type"].toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(content[0].toObject()[u"value"].toString(), resend[u"text"].toString());
    EXPECT_EQ(content[1].toObject()[u"type"].toString(), QStringLiteral("text/html"));
    EXPECT_EQ(content[1].toObject()[u"value"].toString(), resend[u"html"].toString());
}

TEST(EmailRequest, ALinkEndsThePlainTextAndBecomesTheButton) {
    EmailConfig c = config();
    // The body already ends with the link on a line of its own, to show how a repeated link is
    // handled in the two forms.
    c.body = QStringLiteral("Thanks for coming!\n") + kLink;
    const QJsonObject body = resendBody(item(kLink), c);
    // The plain text keeps the typed link and still gets the closing line, so the link appears
    // twice.
    EXPECT_EQ(body[u"text"].toString(), QStringLiteral("Thanks for coming!\n") + kLink +
                                            QStringLiteral("\n\nSee and save all your photos: ") + kLink);
    const QString html = body[u"html"].toString();
    // One paragraph means that the line holding only the link was left out of the HTML, where the
    // button takes its place.
    EXPECT_EQ(html.count(kParagraph), 1);
    EXPECT_TRUE(html.contains(kParagraph + QStringLiteral("Thanks for coming!</p>")));
    EXPECT_FALSE(html.contains(QStringLiteral("See and save all your photos:")));
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"") + kLink + QStringLiteral("\" style=\"")));
    EXPECT_TRUE(html.contains(QStringLiteral(">See and save all your photos</a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Your photo is attached too.</p>")));
    // With a link, a sentence mentions the attachment and the paper-clip note is absent; the two
    // forms exclude each other.
    EXPECT_FALSE(html.contains(QStringLiteral("\U0001F4CE")));

    // Without a link the note that the photo is attached closes the card.
    const QString plain = resendBody(item(), config())[u"html"].toString();
    EXPECT_TRUE(plain.contains(QStringLiteral("\U0001F4CE Your photo is attached</p>")));
    EXPECT_FALSE(plain.contains(QStringLiteral("<a href")));
}

TEST(EmailRequest, TheHTMLEscapesWhatThePlainTextKeeps) {
    EmailConfig c = config();
    c.body = QStringLiteral(R"(Fish & <Chips> "now")");
    // The link holds an ampersand and quotes: unescaped, the first quote would end the href
    // attribute early.
    OutboxItem it = item(QStringLiteral(R"(https://x.example/?a=1&b="2")"));
    it.eventName = QStringLiteral("Tom & Jerry's <Party>");
    const QJsonObject body = resendBody(it, c);
    // Only the start is compared, because the line with the link follows the body.
    EXPECT_TRUE(body[u"text"].toString().startsWith(QStringLiteral(R"(Fish & <Chips> "now")")));
    EXPECT_EQ(body[u"subject"].toString(), QStringLiteral("Your photo from Tom & Jerry's <Party>"));
    const QString html = body[u"html"].toString();
    // The apostrophe stays as it is, while the ampersand and angle brackets are escaped. The
    // subject above keeps the raw name, since it is not HTML.
    EXPECT_TRUE(html.contains(QStringLiteral("Tom &amp; Jerry's &lt;Party&gt;</h1>")));
    EXPECT_TRUE(html.contains(kParagraph + QStringLiteral("Fish &amp; &lt;Chips&gt; &quot;now&quot;</p>")));
    EXPECT_TRUE(
        html.contains(QStringLiteral(R"(<a href="https://x.example/?a=1&amp;b=&quot;2&quot;" style=)")));
}

TEST(EmailRequest, TheAccentIsWrittenInUpperCaseOrFallsBack) {
    struct Case {
        std::optional<QString> accent;
        QString written;
    };
    // The number sign is optional on input and always written. Six hexadecimal digits are
    // required: "#12345" is one short, and "orange" has six letters but not all of them are
    // hexadecimal. Black is a valid choice and must not be taken for a missing accent.
    const Case cases[] = {
        {QStringLiteral("ff8800"), QStringLiteral("#FF8800")},
        {QStringLiteral("#a1b2c3"), QStringLiteral("#A1B2C3")},
        {QStringLiteral("#000000"), QStringLiteral("#000000")},
        {std::nullopt, QStringLiteral("#E0457B")},
        {QStringLiteral("#12345"), QStringLiteral("#E0457B")},
        {QStringLiteral("orange"), QStringLiteral("#E0457B")},
    };
    for (const Case& c : cases) {
        // A link is passed so that the button is present; the accent has to appear both in the
        // strip at the top and behind the button.
        const QString html = Mailer::htmlBody(QStringLiteral("Hi"), QStringLiteral("T"), c.accent, kLink);
        EXPECT_TRUE(html.contains(QStringLiteral("<tr><td style=\"background:") + c.written +
                                  QStringLiteral(";height:8px;")))
            << c.accent.value_or(u"none"_s).toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("display:inline-block;background:") + c.written + u';'));
    }
}

TEST(EmailRequest, BlankLinesMakeNoEmptyParagraphs) {
    // Splitting at the line breaks gives six pieces, four of them empty; only "First" and "Second"
    // become paragraphs. They follow each other directly, with a single line break after the last
    // one.
    const QString html = Mailer::htmlBody(QStringLiteral("\nFirst\n\n\nSecond\n"), QStringLiteral("T"),
                                          std::nullopt, std::nullopt);
    EXPECT_EQ(html.count(kParagraph), 2);
    EXPECT_TRUE(html.contains(kParagraph + QStringLiteral("First</p>") + kParagraph +
                              QStringLiteral("Second</p>\n")));
}

TEST(EmailRequest, TheHTMLDocumentIsTheCardLineForLine) {
    // The line breaks inside the raw literal are part of the expected text, so re-indenting it
    // would break the test. The paper clip stands in an ordinary literal between the raw ones
    // because \U escapes are not processed in raw strings. No link is given, so the badge is a
    // paragraph and not an anchor, and the accent #ff8800 appears in upper case in the strip and
    // the badge.
    const QString expected = QStringLiteral(
        R"(<!doctype html><html><body style="margin:0;padding:0;background:#f4f1ec">
<table role="presentation" width="100%" cellpadding="0" cellspacing="0" style="background:#f4f1ec;padding:32px 12px">
<tr><td align="center">
<table role="presentation" width="100%" cellpadding="0" cellspacing="0" style="max-width:520px;background:#ffffff;border-radius:18px;overflow:hidden;font-family:-apple-system,Helvetica,Arial,sans-serif">
<tr><td style="background:#FF8800;height:8px;font-size:0;line-height:0">&nbsp;</td></tr>
<tr><td style="padding:32px 32px 8px"><h1 style="margin:0 0 18px;font-size:26px;color:#1d1a17">Summer</h1><p style="margin:0 0 14px;font-size:16px;line-height:1.5;color:#3a3530">Hello</p>
<p style="margin:22px 0 0;display:inline-block;background:#FF8800;color:#ffffff;border-radius:999px;padding:12px 22px;font-weight:700;font-size:15px;text-decoration:none">)"
        "\U0001F4CE"
        R"( Your photo is attached</p></td></tr>
<tr><td style="padding:26px 32px 30px;font-size:12px;color:#9a928a">Sent from the photo booth with Lumabo.</td></tr>
</table></td></tr></table></body></html>)");
    EXPECT_EQ(Mailer::htmlBody(QStringLiteral("Hello"), QStringLiteral("Summer"), QStringLiteral("#ff8800"),
                               std::nullopt),
              expected);
}
