#pragma once

// The booth's own touch keyboard for an e-mail address or a phone number: two fixed layouts, a
// length cap, and every press reported as guest activity.

#include "uikit/Components.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace Snapwell {

// What a guest is entering.
enum class ContactKind { email, phone };

// One key: its label (or the delete symbol) on a faint rounded tile.
class KeyButton : public BoothButton {
    Q_OBJECT
public:
    explicit KeyButton(const QString& key, QWidget* parent = nullptr);

    const QString& key() const { return m_key; }

protected:
    QPainterPath hitShape() const override;
    void paintButton(QPainter& painter) override;
    void environmentChanged() override;

private:
    QString m_key;
    std::optional<TextBox> m_label; // set once per size: a keyboard repaints its keys often
};

class BoothKeyboard : public QWidget {
    Q_OBJECT
public:
    // "⌫": removes the last character.
    static const QString deleteKey;
    // Each types "@" and a widely used mail domain.
    static const QString firstDomain;
    static const QString secondDomain;
    // A press is taken while the text holds fewer characters than this.
    static constexpr qsizetype maxLength = 80;
    static constexpr double keyHeight = 60;

    // The four character rows of the e-mail layout.
    static const QList<QStringList>& emailRows();
    // Every row of a layout, top to bottom.
    static QList<QStringList> rows(ContactKind kind);
    // Characters as the guest sees them.
    static qsizetype characterCount(const QString& text);
    // The text after a press of `key`: delete removes the last character, any other key appends its
    // whole string while the text is below the cap.
    static QString pressed(const QString& text, const QString& key);

    // Where each key sits in a keyboard of `width` (rows centred).
    struct KeyPlace {
        QString key;
        QRectF rect;
    };
    // Sizes in pixels at `scale` pixels a point.
    static QList<KeyPlace> layout(ContactKind kind, bool compact, double width, double scale = 1.0);
    static QSizeF naturalSize(ContactKind kind, const GuestEnvironment& environment);

    BoothKeyboard(ContactKind kind, QWidget* parent = nullptr);

    // The text being edited, owned by the keyboard's host.
    std::function<QString()> text;
    std::function<void(const QString&)> setText;
    ContactKind kind() const { return m_kind; }
    void setEnvironment(const GuestEnvironment& environment);
    const QList<KeyButton*>& keys() const { return m_keys; }
    KeyButton* keyButton(const QString& key) const;
    // What a tap on a key does.
    void press(const QString& key);

    QSize sizeHint() const override;

signals:
    // Every press, before the text changes (or does not).
    void activity();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    ContactKind m_kind;
    GuestEnvironment m_environment;
    QList<KeyButton*> m_keys;
};

} // namespace Snapwell
