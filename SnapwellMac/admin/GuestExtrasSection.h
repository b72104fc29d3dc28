#pragma once

#include "Omberly/EventSettings.h"
#include "admin/AdminForm.h"

#include <QPlainTextEdit>

class QLabel;

namespace Snapwell {

// A text field that grows downwards as its text (or, while empty, its placeholder) gets longer.
class GrowingTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextField(const QString& title, const QString& placeholder, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // An edit that would make the text longer than `length` characters keeps only what fits of what it
    // typed or pasted. A longer text the field already holds stays whole: edits can shorten it but not
    // lengthen it. 0: no bound.
    void setMaxLength(qsizetype length) { m_maxLength = length; }
    qsizetype maxLength() const { return m_maxLength; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void holdToBound();

    qsizetype m_maxLength = 0;
    qsizetype m_length = 0;
};

// What a guest can take away besides the print at this event, and the print limits. Bound to the
// caller's working copy of the event's settings, which must outlive the section. Switches store true
// or absent (the booth's default), never false; emptied texts and an "unlimited" limit store absent.
class GuestExtrasSection : public FormSection {
    Q_OBJECT
public:
    GuestExtrasSection(Omberly::EventSettings& settings, bool emailConfigured, QWidget* parent = nullptr);

    // "Prints per guest: 3", "Prints for the whole event: unlimited".
    static QString limitLabel(const QString& title, int shown);

    ToggleSwitch* gifSwitch() const { return m_gif; }
    ToggleSwitch* boomerangSwitch() const { return m_boomerang; }
    ToggleSwitch* emailSwitch() const { return m_email; }
    ToggleSwitch* phoneSwitch() const { return m_phone; }
    NoticeLine* emailWarning() const { return m_warning; }
    GrowingTextField* consentField() const { return m_consent; }
    GrowingTextField* optInField() const { return m_optIn; }
    // Under each text, shown once it holds as many characters as a guest is shown.
    QLabel* consentBoundNote() const { return m_consentBound; }
    QLabel* optInBoundNote() const { return m_optInBound; }
    static QString boundNote();
    Stepper* perGuestStepper() const { return m_perGuest; }
    Stepper* perEventStepper() const { return m_perEvent; }

signals:
    void edited();

private:
    void refresh();
    Omberly::EventSettings& m_settings;
    bool m_emailConfigured;
    ToggleSwitch* m_gif;
    ToggleSwitch* m_boomerang;
    ToggleSwitch* m_email;
    NoticeLine* m_warning;
    ToggleSwitch* m_phone;
    QWidget* m_texts;
    GrowingTextField* m_consent;
    GrowingTextField* m_optIn;
    QLabel* m_consentBound = nullptr;
    QLabel* m_optInBound = nullptr;
    Stepper* m_perGuest;
    Stepper* m_perEvent;
};

} // namespace Snapwell
