#pragma once

#include <QImage>

class QThreadPool;

namespace Snapwell {

// The pool the session's picture work runs on: decoding, reducing, composing and animations. It is
// not Qt's shared pool, which the paint engine uses to draw large pictures in pieces: a session's jobs
// filling that pool would make every paint of the guest screens wait behind them. One thread fewer than
// the cores, at least one. Created on first use, owned by the application; its work is waited for
// when the application starts to end.
QThreadPool& imageWorkers();

// Lets a picture go on one of those workers: freeing the last copy of a 12-megapixel still takes
// milliseconds, too long for the GUI thread.
void releaseOnWorker(QImage image);

} // namespace Snapwell
