#pragma once

#include <QString>

#include <optional>

namespace Snapwell::ContactValidation {

// What a guest typed as an e-mail address, trimmed and lower-cased, when the booth accepts it: at
// most 254 characters, one "@", no white space, and a domain ending in a dot and two letters or more.
std::optional<QString> email(const QString& text);
// A short form of an address for the shared guest screen: its first character, "…", and the part
// from the "@" on; a text without "@" comes back unchanged.
QString masked(const QString& email);
// The digits of a phone number (a leading "+" kept) when there are 7 to 15 of them.
std::optional<QString> phone(const QString& text);

} // namespace Snapwell::ContactValidation
