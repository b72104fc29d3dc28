#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/Event.h"
#include "admin/EventPictures.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace Snapwell {

// Sends one request and applies its answer; answers the failure's sentence or nothing.
using AdminRun = std::function<QCoro::Task<std::optional<QString>>(Omberly::AdminRequest)>;

// Saves an edit on the booth: the event, then the logo, backdrop and welcome picture changes, then
// the live switch, each sent only after the one before succeeded. Answers the first failure's sentence
// (what was sent before it stays done) or nothing when every request succeeded.
QCoro::Task<std::optional<QString>> saveEventEdit(AdminRun run, Omberly::Event event, LogoChange logo,
                                                  LogoChange backdrop, LogoChange start, bool makeLive);

} // namespace Snapwell
