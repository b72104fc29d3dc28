/*
 * Checks that a name containing HTML markup reaches the operator character for character, in a
 * message box and in the dashboard's guest screen row.
 */
#include "booth/views/OperatorDashboard.h"
#include "booth/views/OperatorDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>

using namespace Snapwell;

namespace {

const QString kMarkup = QStringLiteral("<b>Lobby</b> <a href=\"https://example.invalid\">iPad</a>");

} // namespace

TEST(LinkNames, OperatorDialogsShowBothTextsAsPlainText) {
    QMessageBox* dialog = makeOperatorDialog(nullptr, kMarkup, QStringLiteral("Forget ") + kMarkup + u'?');
    // QMessageBox itself gives its labels these object names, so the lookup depends on Qt keeping
    // them. The asserts below stop the test before a null label is used.
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto* informative = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), QStringLiteral("Forget ") + kMarkup + u'?');
    delete dialog;
}

TEST(LinkNames, TheGuestScreensNameIsShownAsTyped) {
    // With a null time and no rate, nothing is added to the name.
    const LinkStatus::Display display{kMarkup, QDateTime()};
    EXPECT_EQ(OperatorDashboard::guestScreenValue(display, std::nullopt), kMarkup);
    StatusRow row;
    row.setContent(StatusRow::Content{QStringLiteral("Guest screen"), kMarkup, true});
    EXPECT_TRUE(row.accessibleName().contains(kMarkup));
}
