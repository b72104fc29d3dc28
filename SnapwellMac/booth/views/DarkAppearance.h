#pragma once

#include <QPalette>

namespace Snapwell {

// The booth window's dark look in the theme's colours, for the window and the dialogs over it.
QPalette darkAppearance();

} // namespace Snapwell
