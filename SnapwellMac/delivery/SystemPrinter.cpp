/*
 * Builds the queue list from the text of a single `lpstat` run. Printer lines open entries and
 * description lines fill in the latest one, so line order matters. The default is only noted on
 * the way and matched against the finished list.
 */
#include "delivery/SystemPrinter.h"

#include "delivery/CUPSPrinter.h"

#include <QStringList>

namespace Snapwell::SystemPrinter {

QList<PrintQueue> queues(const PrintTools& tools) {
    // One run lists every queue with its description and names the default.
    const CUPSPrinter::Run answer =
        CUPSPrinter::run(tools.lpstat, {QStringLiteral("-l"), QStringLiteral("-p"), QStringLiteral("-d")},
                         tools.statusTimeout);
    QList<PrintQueue> found;
    if (answer.status != 0) {
        return found;
    }
    const QString printerLine = QStringLiteral("printer ");
    const QString descriptionLine = QStringLiteral("\tDescription: ");
    const QString defaultLine = QStringLiteral("system default destination: ");
    QString defaultQueue;
    for (const QString& line : answer.output.split(u'\n')) {
        if (line.startsWith(printerLine)) {
            // The name ends at the first space: "printer Booth is idle" gives "Booth".
            const QString name = line.mid(printerLine.size()).section(u' ', 0, 0);
            if (CUPSPrinter::isQueueName(name)) {
                found.append(PrintQueue{name, QString(), false});
            }
        } else if (line.startsWith(descriptionLine) && !found.isEmpty() && found.last().name.isEmpty()) {
            found.last().name = line.mid(descriptionLine.size()).trimmed();
        } else if (line.startsWith(defaultLine)) {
            // A default may carry an instance, as in "Booth/glossy"; only "Booth" can equal a
            // queue's id.
            defaultQueue = line.mid(defaultLine.size()).trimmed().section(u'/', 0, 0);
        }
    }
    for (PrintQueue& queue : found) {
        queue.isDefault = !defaultQueue.isEmpty() && queue.id == defaultQueue;
    }
    return found;
}

} // namespace Snapwell::SystemPrinter
