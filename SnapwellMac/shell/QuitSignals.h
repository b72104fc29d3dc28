#pragma once

#include <QObject>

class QSocketNotifier;

namespace Snapwell {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so that the program leaves its
// event loop and cleans up instead of dying on the spot. The handler only writes the signal's number
// into a socket pair; the event loop reads it. The process ends within the limit on quitting counted from
// the signal, also when the event loop never reads it (Platform::quitRequested). A signal that the parent
// process set to be ignored (nohup, a shell's background job) stays ignored. One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Restores the handlers found at construction.
    ~QuitSignals() override;

    // "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString name(int signal);

signals:
    void received(int signal);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace Snapwell
