/*
 * Tests a row that shows one link with buttons to copy and open it, the rule for which addresses
 * may be opened, and the rule for a usable Google client identifier. The open callback given to
 * the row collects links in a list, so no browser starts.
 */
#include "admin/LinkRow.h"
#include "admin/AdminHooks.h"
#include "online/GoogleDriveConfig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;

TEST(LinkRow, CopiesTheWholeAddressAndShowsItOnOneShortenedLine) {
    const QUrl url(u"https://gallery.example/g/"_s + QString(200, u'a'));
    QList<QUrl> opened;
    LinkRow row(u"Gallery"_s, url, std::nullopt, [&](const QUrl& link) { opened << link; });
    row.resize(420, 80);
    row.show();
    EXPECT_FALSE(row.noteLabel()->isVisibleTo(&row));
    EXPECT_TRUE(row.addressLabel()->text().contains(u"\u2026"_s));
    QTest::mouseClick(row.copyButton(), Qt::LeftButton);
    // The label holds a shortened text with an ellipsis, so the copy has to come from the full
    // address and not from what is shown.
    EXPECT_EQ(QApplication::clipboard()->text(), url.toString());
    QTest::mouseClick(row.openButton(), Qt::LeftButton);
    EXPECT_EQ(opened, (QList<QUrl>{url}));
}

TEST(LinkRow, OnlyWebAddressesOpen) {
    EXPECT_TRUE(isOpenableLink(QUrl(u"http://10.0.0.5:8080/e/x"_s)));
    EXPECT_TRUE(isOpenableLink(QUrl(u"HTTPS://example.org"_s)));
    EXPECT_FALSE(isOpenableLink(QUrl(u"file:///etc/passwd"_s)));
    EXPECT_FALSE(isOpenableLink(QUrl(u"javascript:alert(1)"_s)));
    EXPECT_FALSE(isOpenableLink(QUrl(u"smb://host/share"_s)));
    EXPECT_FALSE(isOpenableLink(QUrl(u"https:///nohost"_s)));
    QList<QUrl> opened;
    LinkRow row(u"Folder"_s, QUrl(u"file:///home"_s), u"A note"_s, [&](const QUrl& link) { opened << link; });
    row.show();
    EXPECT_FALSE(row.openButton()->isEnabled());
    QTest::mouseClick(row.openButton(), Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(row.noteLabel()->isVisibleTo(&row));
}

TEST(GoogleDriveAvailability, TheClientIdentifierRule) {
    const QString suffix = u".apps.googleusercontent.com"_s;
    const auto usable = [](const QString& clientID) {
        return GoogleDriveConfig{clientID, {}}.isUsable();
    };
    // The suffix is 27 characters long, so this identifier has 3 digits and 30 characters in all
    // and is refused; the next has 4 digits and 31 characters and passes.
    EXPECT_FALSE(usable(QString(30 - suffix.size(), u'1') + suffix));
    EXPECT_TRUE(usable(QString(31 - suffix.size(), u'1') + suffix));
    EXPECT_FALSE(usable(QString()));
    EXPECT_FALSE(usable(QString(40, u'1')));
}
