#pragma once

#include <QString>

namespace Snapwell::GuestNotes {

// The notes the result screen shows a guest when the booth did not do what was asked: an address or a
// number it would not take, a number it could not save, an e-mail it could not queue, and a QR code it
// cannot make. Every other note says something was done.
const QString& tickFirst();
const QString& badEmail();
const QString& tooManyEmails();
const QString& badPhone();
const QString& tooManyPhones();
const QString& contactFailed();
const QString& phoneNotSaved();
const QString& emailNotQueued();
const QString& noNetwork();

bool isRefusal(const QString& note);

} // namespace Snapwell::GuestNotes
