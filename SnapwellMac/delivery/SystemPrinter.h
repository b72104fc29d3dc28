#pragma once

#include <QList>
#include <QString>

#include <chrono>

namespace Snapwell {

// One print queue of the system.
struct PrintQueue {
    QString id;   // the queue's name, as `lp -d` takes it
    QString name; // its description for people; empty when it has none
    bool isDefault = false;
    friend bool operator==(const PrintQueue&, const PrintQueue&) = default;
};

// The print system's commands and how long each run may take before it is given up.
struct PrintTools {
    QString lp = QStringLiteral("/usr/bin/lp");
    QString lpstat = QStringLiteral("/usr/bin/lpstat");
    std::chrono::milliseconds statusTimeout{10'000};
    std::chrono::milliseconds submitTimeout{60'000};
};

namespace SystemPrinter {
// The system's print queues in the print system's order, the default one marked; an empty list when
// the print system does not answer.
QList<PrintQueue> queues(const PrintTools& tools = {});
} // namespace SystemPrinter

} // namespace Snapwell
