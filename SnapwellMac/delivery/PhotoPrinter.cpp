/*
 * Puts a printer's state into the operator's words, derives a default status from a back-end's
 * probe, and provides the back-end that fails every job.
 */
#include "delivery/PhotoPrinter.h"

#include <QThreadPool>

namespace Snapwell {

QString PrinterStatus::text() const {
    const QString because = reason.isEmpty() ? QString() : QString(QStringLiteral(" · ") + reason);
    switch (state) {
    case State::ready:
        return QStringLiteral("Ready");
    case State::paused:
        return QStringLiteral("Paused") + because;
    case State::rejecting:
        return QStringLiteral("Not accepting jobs") + because;
    case State::missing:
        // Leaves the switch for the shared "Not found" below, which drops any reason.
        break;
    }
    return QStringLiteral("Not found");
}

PrinterStatus PhotoPrinter::status(const std::optional<QString>& name) {
    // The probe has to come first: `queueProblem` speaks of the last probe, so asked earlier it
    // could give an outdated reason.
    if (hasPrinter(name)) {
        return {PrinterStatus::State::ready, name.value_or(QString()), QString()};
    }
    return {PrinterStatus::State::missing, name.value_or(QString()), queueProblem().value_or(QString())};
}

bool NoPrinter::hasPrinter(const std::optional<QString>&) {
    return false;
}

void NoPrinter::print(const QString&, const Options&, qint64, const std::optional<QString>&,
                      Completion completion) {
    // Completions arrive off the GUI thread with every back-end, so callers cannot come to rely on
    // the opposite.
    QThreadPool::globalInstance()->start([completion = std::move(completion)] {
        // Calling an empty std::function would throw, here on a pool thread.
        if (completion) {
            completion(false);
        }
    });
}

} // namespace Snapwell
