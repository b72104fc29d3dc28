#pragma once

#include <QPushButton>

namespace Snapwell {

// An outlined capsule button for the operator's controls laid over the booth window.
QPushButton* makeBoothButton(const QString& title, QWidget* parent);

} // namespace Snapwell
