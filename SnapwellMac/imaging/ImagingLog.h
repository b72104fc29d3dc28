#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// Log lines such as "Collage: …", "TemplateStore: …"; a rule such as "lumabo.imaging.debug=true" turns on
// their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcImaging)

} // namespace Snapwell
