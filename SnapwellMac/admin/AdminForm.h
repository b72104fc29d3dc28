#pragma once

// The pieces of the admin window's grouped forms: a section (a header, a rounded card of rows with
// hairlines between them, a footer), and the rows the design's controls make: a switch, a stepper, a
// picker, a labelled value, a status line with its symbol, and a disclosure group.

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace Snapwell {

// The rows of a section on one card; hairlines separate the rows that are shown.
class FormCard : public QFrame {
    Q_OBJECT
public:
    explicit FormCard(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    // A row at `index` of the rows, as addRow() sets it.
    void insertRow(int index, QWidget* row);
    QVBoxLayout* rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_rows;
};

// One section of a grouped form. Without a header or footer text that label is hidden.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);

    void addRow(QWidget* row) { m_card->addRow(row); }
    FormCard* card() const { return m_card; }
    void setFooter(const QString& text);
    QString footer() const;
    QString header() const;
    QLabel* footerLabel() const { return m_footer; }

private:
    QLabel* m_header;
    FormCard* m_card;
    QLabel* m_footer;
};

// A label for a section's text: wrapping, plain text, in the secondary colour or a given one.
QLabel* makeText(const QString& text, QWidget* parent = nullptr, double size = 14,
                 const char* role = "secondary");

// An on/off switch with its title at the left, as wide as its row. `clicked(bool)` tells the
// operator's changes; setChecked() does not.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF trackRect() const;
};

// A stepper row: the label that the caller makes of the value, and − / + buttons that move the
// value by `step` within the range. `valueChangedByUser` tells the operator's changes only.
class Stepper : public QWidget {
    Q_OBJECT
public:
    using Label = std::function<QString(int value)>;
    // `noun` names what is stepped for a screen reader ("countdown").
    Stepper(const QString& noun, int minimum, int maximum, int step, Label label, QWidget* parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    void setRange(int minimum, int maximum);
    QString text() const;
    QToolButton* decreaseButton() const { return m_down; }
    QToolButton* increaseButton() const { return m_up; }

signals:
    void valueChangedByUser(int value);

private:
    void stepBy(int steps);
    void refresh();

    int m_minimum;
    int m_maximum;
    int m_step;
    int m_value;
    Label m_label;
    QString m_noun;
    QLabel* m_text;
    QToolButton* m_down;
    QToolButton* m_up;
};

// A picker row: its title at the left, the choices at the right.
class PickerRow : public QWidget {
    Q_OBJECT
public:
    explicit PickerRow(const QString& title, QWidget* parent = nullptr);
    QComboBox* combo() const { return m_combo; }
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
    QComboBox* m_combo;
};

// A text field row: the field with its title as the placeholder and the screen reader's name, and
// the title above it while the field holds text.
class FieldRow : public QWidget {
    Q_OBJECT
public:
    FieldRow(const QString& title, bool secure, QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    void setTitle(const QString& title);
    QString title() const { return m_titleText; }

private:
    void refresh();
    QString m_titleText;
    QLabel* m_title;
    QLineEdit* m_field;
};

// A labelled value: the title at the left, the value at the right.
class ValueRow : public QWidget {
    Q_OBJECT
public:
    ValueRow(const QString& title, const QString& value = {}, QWidget* parent = nullptr);
    void setValue(const QString& value, const QColor& color = QColor());
    // A symbol before the value, in the value's colour; empty: none.
    void setSymbol(const QString& symbolName, const QColor& color);
    void setTitle(const QString& title);
    QString symbolName() const { return m_symbol; }
    // A control after the value (a button that acts on it).
    void addTrailing(QWidget* widget);
    QString value() const;
    QLabel* titleLabel() const { return m_title; }
    QLabel* valueLabel() const { return m_value; }

private:
    QLabel* m_title;
    QLabel* m_icon;
    QLabel* m_value;
    QString m_symbol;
};

// A line of text with a symbol in front, both in one colour; the text wraps. Empty text hides it.
class NoticeLine : public QWidget {
    Q_OBJECT
public:
    explicit NoticeLine(QWidget* parent = nullptr);
    void set(const QString& symbolName, const QString& text, const QColor& color, double size = 13);
    void clear();
    QString text() const;
    QString symbolName() const { return m_symbol; }
    QColor color() const { return m_color; }
    // At most this many lines of text (0: no limit).
    void setMaximumLines(int lines);
    // Off for a short line centred under a field, which then keeps its own width.
    void setWordWrap(bool wrap);

private:
    QString m_symbol;
    QColor m_color;
    QLabel* m_icon;
    QLabel* m_text;
    int m_maximumLines = 0;
};

// A disclosure group: a title with a chevron that opens and closes the content under it.
class DisclosureGroup : public QWidget {
    Q_OBJECT
public:
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QAbstractButton* toggle() const;
    QWidget* content() const { return m_content; }

signals:
    // The operator opened or closed the group.
    void expandedByUser(bool expanded);

private:
    void refresh();
    bool m_expanded = false;
    class QToolButton* m_toggle;
    QWidget* m_content;
};

// A line edit whose Return runs its own action (`submitted`) and goes no further, so that it never
// also presses the window's default button.
class SubmitField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A thin line between the parts of a window.
// A row of `card`: `title` over a plain-text field that grows with its text from `minLines` to
// `maxLines` lines, then scrolls; Tab leaves it. Returns the field.
QPlainTextEdit* addMessageField(const QString& title, int minLines, int maxLines, FormCard* card);

QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent = nullptr);

} // namespace Snapwell
