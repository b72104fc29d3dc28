/*
 * Keeps the texts of the guest-facing refusals in one place and can tell them apart from other
 * notes. Each text is a function-local static, built on the first call and then handed out by
 * reference, so repeated calls cost no new string. isRefusal reads the same functions, so a
 * reworded text still matches.
 */
#include "booth/engine/GuestNotes.h"

namespace Snapwell::GuestNotes {

const QString& tickFirst() {
    static const QString text = QStringLiteral("Please tick the box to agree first.");
    return text;
}

const QString& badEmail() {
    static const QString text = QStringLiteral("That email doesn't look right — try again.");
    return text;
}

const QString& tooManyEmails() {
    static const QString text = QStringLiteral("That's the most addresses one photo can go to.");
    return text;
}

const QString& badPhone() {
    static const QString text = QStringLiteral("That number doesn't look right — try again.");
    return text;
}

const QString& tooManyPhones() {
    static const QString text = QStringLiteral("That's the most numbers we can take for one photo.");
    return text;
}

const QString& contactFailed() {
    static const QString text = QStringLiteral("Sorry, that didn't work — please ask the host.");
    return text;
}

const QString& phoneNotSaved() {
    static const QString text = QStringLiteral("Sorry, your number couldn't be saved — please ask the host.");
    return text;
}

const QString& emailNotQueued() {
    static const QString text = QStringLiteral("Sorry, your email couldn't be queued — please ask the host.");
    return text;
}

const QString& noNetwork() {
    static const QString text =
        QStringLiteral("No QR code: the booth isn't on a network. Please ask the host.");
    return text;
}

bool isRefusal(const QString& note) {
    // The comparison is by text, not by address, so a copy of a note still counts. A new refusal
    // must be added to this list too, or isRefusal answers false for it.
    for (const QString* refusal : {&tickFirst(), &badEmail(), &tooManyEmails(), &badPhone(), &tooManyPhones(),
                                   &contactFailed(), &phoneNotSaved(), &emailNotQueued(), &noNetwork()}) {
        if (note == *refusal) {
            return true;
        }
    }
    return false;
}

} // namespace Snapwell::GuestNotes
