#include "delivery/PhotoPrinter.h"

#include <QThreadPool>

namespace Snapwell {

bool NoPrinter::hasPrinter(const std::optional<QString>&) {
    return false;
}

void NoPrinter::print(const QString&, const Options&, qint64, const std::optional<QString>&,
                      Completion completion) {
    // Completions arrive off the GUI thread with every back-end, so callers cannot come to rely on
    // the opposite.
    QThreadPool::globalInstance()->start([completion = std::move(completion)] {
        if (completion) {
            completion(false);
        }
    });
}

} // namespace Snapwell
