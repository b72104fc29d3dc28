/*
 * Downloads a file from a body's card by its object handle. read() puts all a transfer needs into
 * a shared Download that the request callbacks keep alive, so the file object itself may go away
 * meanwhile. Parts are requested one after another and collected in order; an unknown size, or a
 * refusal of the first part, leads to one request for the whole object. Once requests have begun,
 * every path ends in Download::finish().
 */
#include "camera/PTPObjectFile.h"

namespace Snapwell {

namespace {

using Completion = std::function<void(std::optional<QByteArray>, std::optional<QString>)>;

// A part counts as sent when the body said OK, or when it sent bytes without any answer or error.
bool succeeded(const std::optional<QByteArray>& payload, std::optional<quint16> response,
               const std::optional<QString>& error) {
    // A response code outranks everything else: with one present, neither the bytes nor the error
    // text is looked at.
    if (response) {
        return *response == PTP::Code::ok;
    }
    return !error && payload && !payload->isEmpty();
}

QString reason(std::optional<quint16> response, const std::optional<QString>& error) {
    if (response) {
        return PTP::codeText(*response);
    }
    return error.value_or(QStringLiteral("no response"));
}

} // namespace

struct PTPObjectFile::Download {
    quint32 handle = 0;
    quint32 size = 0;
    PTP::SendFunction send;
    std::function<void()> afterRead;
    Completion completion;
    QByteArray accumulated;

    void finish(std::optional<QByteArray> bytes, std::optional<QString> error) {
        // Runs only after a complete download, and before the completion gets the bytes.
        if (bytes && afterRead) {
            afterRead();
        }
        // Moved out first: the completion may drop the last reference to this download.
        const Completion done = std::move(completion);
        done(std::move(bytes), std::move(error));
    }
};

PTPObjectFile::PTPObjectFile(quint32 handle_, QString name_, quint16 formatCode_, quint32 size_,
                             quint32 storageID_, PTP::SendFunction send, std::function<void()> afterRead)
    : handle(handle_), formatCode(formatCode_), size(size_), storageID(storageID_), m_name(std::move(name_)),
      m_send(std::move(send)), m_afterRead(std::move(afterRead)) {}

TetheredFileKind PTPObjectFile::kind() const {
    const TetheredFileKind byName = TetheredFileKinds::from(m_name);
    // The name decides first. The format code only helps when the name says nothing, so "DSC_0001"
    // without an extension still counts as a JPEG if the body lists it as one.
    if (byName == TetheredFileKind::other && formatCode == PTP::Code::exifJPEG) {
        return TetheredFileKind::jpeg;
    }
    return byName;
}

void PTPObjectFile::read(Completion completion) {
    // Checked before any request, so this refusal calls back before read() returns.
    if (size > PTP::maxObjectSize) {
        completion(std::nullopt, QStringLiteral("The photo is too large (%1 bytes).").arg(size));
        return;
    }
    auto download = std::make_shared<Download>();
    download->handle = handle;
    download->size = size;
    download->send = m_send;
    download->afterRead = m_afterRead;
    download->completion = std::move(completion);
    // An unknown size can't be split: readChunk() would work out a length of 0 bytes.
    if (size == 0) {
        readWhole(download);
    } else {
        download->accumulated.reserve(size);
        readChunk(download);
    }
}

void PTPObjectFile::readChunk(const std::shared_ptr<Download>& download) {
    // The bytes received so far give the next offset, so a part shorter than asked for is
    // continued where it ended. For 2,500,000 bytes the requests are 1,048,576 at offset 0,
    // 1,048,576 at 1,048,576 and 402,848 at 2,097,152. The difference below can't wrap, since
    // another part is requested only while fewer than size bytes are held.
    const quint32 offset = quint32(download->accumulated.size());
    const quint32 length = std::min(download->size - offset, chunkSize);
    download->send(
        PTP::Code::getPartialObject, {download->handle, offset, length}, std::nullopt,
        [download, offset, length](std::optional<QByteArray> payload, std::optional<quint16> response,
                                   std::optional<QString> error) {
            if (succeeded(payload, response, error)) {
                // OK without bytes must end the download; otherwise the offset would not move and
                // the same part would be requested again and again.
                if (!payload || payload->isEmpty()) {
                    download->finish(std::nullopt,
                                     QStringLiteral("The camera sent an empty part of the photo."));
                    return;
                }
                // Bytes beyond the part asked for are not ours.
                download->accumulated.append(payload->constData(),
                                             std::min<qsizetype>(payload->size(), length));
                if (download->accumulated.size() < qsizetype(download->size)) {
                    readChunk(download);
                } else {
                    download->finish(std::move(download->accumulated), std::nullopt);
                }
                return;
            }
            // Falling back is possible only while nothing has been collected. It also takes a
            // response code: a bare transport error, or a refusal at a later offset, ends the
            // download.
            if (response && offset == 0) {
                // The body does not read in parts.
                readWhole(download);
                return;
            }
            download->finish(std::nullopt, QString(QStringLiteral("The camera stopped sending the photo (") +
                                                   reason(response, error) + QStringLiteral(").")));
        });
}

void PTPObjectFile::readWhole(const std::shared_ptr<Download>& download) {
    download->send(PTP::Code::getObject, {download->handle}, std::nullopt,
                   [download](std::optional<QByteArray> payload, std::optional<quint16> response,
                              std::optional<QString> error) {
                       // The payload is tested again because succeeded() also accepts an OK that
                       // came without bytes.
                       if (succeeded(payload, response, error) && payload && !payload->isEmpty()) {
                           // The check in read() used the reported size, which may be 0 or differ
                           // from what arrives, so the real byte count is held to the same limit.
                           if (payload->size() > qsizetype(PTP::maxObjectSize)) {
                               download->finish(std::nullopt, QStringLiteral("The photo is too large."));
                               return;
                           }
                           download->finish(std::move(*payload), std::nullopt);
                           return;
                       }
                       download->finish(std::nullopt,
                                        QString(QStringLiteral("The camera didn't send the photo (") +
                                                reason(response, error) + QStringLiteral(").")));
                   });
}

} // namespace Snapwell
