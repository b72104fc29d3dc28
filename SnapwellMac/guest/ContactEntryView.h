#pragma once

#include "Omberly/ContactConsent.h"
#include "guest/BoothKeyboard.h"
#include "uikit/TextBox.h"
#include "uikit/Theme.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace Snapwell {

class AccessibleMark;
class ConsentToggle;
class PrimaryButton;
class SecondaryButton;

// The full-screen sheet where a guest types an e-mail address or a phone number on the booth's
// keyboard, ticks the boxes the event asks for, and sends (or cancels). It knows nothing of the booth:
// it hands the typed text and the ticks to its owner, which removes it afterwards.
class ContactEntryView : public QWidget {
    Q_OBJECT
public:
    // The two texts are shown as `ConsentText::shown` makes them, the form the contacts file records.
    ContactEntryView(ContactKind kind, std::optional<QString> consentText, std::optional<QString> optInText,
                     QWidget* parent = nullptr);
    ~ContactEntryView() override;

    // ---- Decisions ----
    // At least 5 characters, and the consent box ticked when there is one; the opt-in never blocks.
    static bool canSend(const QString& text, const std::optional<QString>& consentText, bool agreed);
    // Why the send button is off: "Type your details first", "Tick the consent box first", or empty.
    static QString sendHint(const QString& text, const std::optional<QString>& consentText, bool agreed);
    static QString placeholder(ContactKind kind);
    static QString title(ContactKind kind);
    static std::pair<QString, QString> heading(ContactKind kind);
    static QString hint(ContactKind kind);
    static QString sendTitle(ContactKind kind);
    // The consent block is at most this wide.
    static double consentWidth(ContactKind kind);

    // Where everything goes inside the scrolling content of a sheet of `width`.
    struct ContentLayout {
        double height = 0;
        QRectF heading;
        std::optional<TextBox> headingText;
        QRectF field;
        QRectF hint;
        std::optional<TextBox> hintText;
        std::optional<QRectF> refusal; // the booth's note on a refused address or number
        QRectF keyboard;
        QRectF consentBlock;
        QList<double> rules; // y of each hairline of the consent block
        std::optional<QRectF> consent;
        std::optional<QRectF> optIn;
    };
    static ContentLayout contentLayout(ContactKind kind, const GuestEnvironment& environment, double width,
                                       const std::optional<QString>& consentText,
                                       const std::optional<QString>& optInText,
                                       const std::optional<QString>& refusal = std::nullopt);

    ContactKind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    bool agreed() const;
    bool optIn() const;
    // The environment of the screen behind; the sheet decides compactness from its own height.
    void setEnvironment(const GuestEnvironment& environment);
    const GuestEnvironment& environment() const { return m_environment; }
    // The content is taller than the room below the top bar.
    bool isScrolling() const;
    // Sent and waiting for the booth's answer: Send stays off, the text stays.
    void setWaiting(bool waiting);
    bool isWaiting() const { return m_waiting; }
    // The booth would not take what was sent: the note shows under the field, the text stays for a
    // correction. Typing clears it.
    void setRefusal(const std::optional<QString>& note);
    const std::optional<QString>& refusal() const { return m_refusal; }

    QScrollArea* scrollArea() const { return m_scroll; }
    // The strips that fade the scrolling content into the sheet where more of it lies beyond the top or
    // the bottom edge; hidden when there is none.
    QWidget* topFade() const;
    QWidget* bottomFade() const;
    SecondaryButton* cancelButton() const { return m_cancel; }
    PrimaryButton* sendButton() const { return m_send; }
    BoothKeyboard* keyboard() const { return m_keyboard; }
    ConsentToggle* consentToggle() const { return m_consent; }
    ConsentToggle* optInToggle() const { return m_optIn; }
    // The field as the screen reader names it: the text, or "Email address, empty".
    static QString fieldName(ContactKind kind, const QString& text);
    AccessibleMark* field() const { return m_field; }

signals:
    // Every sign of guest activity: the sheet coming on screen, each key, each tick.
    void activity();
    // Send or Save, with the text exactly as typed.
    void sent(const QString& text, const Omberly::ContactConsent& consent);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Content;
    class EdgeFade;
    void place();
    void refreshFades();
    void textChanged(const QString& text);
    void refreshSend();

    ContactKind m_kind;
    std::optional<QString> m_consentText;
    std::optional<QString> m_optInText;
    QString m_text;
    GuestEnvironment m_environment;
    bool m_announced = false;
    bool m_waiting = false;
    std::optional<QString> m_refusal;

    QScrollArea* m_scroll;
    Content* m_content;
    BoothKeyboard* m_keyboard;
    AccessibleMark* m_field;
    ConsentToggle* m_consent = nullptr;
    ConsentToggle* m_optIn = nullptr;
    SecondaryButton* m_cancel;
    PrimaryButton* m_send;
    EdgeFade* m_topFade;
    EdgeFade* m_bottomFade;
};

} // namespace Snapwell
