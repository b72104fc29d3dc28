#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

// The accent disc with a white symbol that heads every card of the companion window and the unlock
// screen.
class SymbolDisc : public QWidget {
    Q_OBJECT
public:
    explicit SymbolDisc(const QString& symbolName, QWidget* parent = nullptr);
    QString symbolName() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// `inner` (of a fixed width) centred in a row as wide as its column: unlike an aligned item, the row
// passes the height a wrapped text needs at that width on to the column.
QWidget* centredRow(QWidget* inner, QWidget* parent);

// A short indeterminate bar: the companion window's small activity indicator.
QProgressBar* makeActivityIndicator(QWidget* parent);

// The layout of the find, pairing and status screens: centred in the space it has, the disc, the title
// with its subtitle, the content, and a footer at the very bottom.
class CompanionCard : public QWidget {
    Q_OBJECT
public:
    CompanionCard(const QString& icon, const QString& title, const std::optional<QString>& subtitle,
                  QWidget* parent = nullptr);

    // Takes `content` into the card's content column (at most 560 wide).
    void setContent(QWidget* content);
    void setFooter(QWidget* footer);

    SymbolDisc* disc() const { return m_disc; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

private:
    SymbolDisc* m_disc;
    QLabel* m_title;
    QLabel* m_subtitle = nullptr;
    QVBoxLayout* m_content;
    QVBoxLayout* m_footer;
};

// A card telling where the link stands: the detail as its subtitle, an activity indicator while busy,
// and its buttons in one centred row.
class CompanionStatusView : public CompanionCard {
    Q_OBJECT
public:
    CompanionStatusView(const QString& icon, const QString& title, const std::optional<QString>& detail,
                        bool busy, QWidget* parent = nullptr);

    // A button of the row, in the order added.
    QPushButton* addAction(const QString& title);
    QList<QPushButton*> actions() const { return m_actions; }
    QProgressBar* activity() const { return m_activity; }

private:
    QHBoxLayout* m_row;
    QProgressBar* m_activity = nullptr;
    QList<QPushButton*> m_actions;
};

} // namespace Snapwell
