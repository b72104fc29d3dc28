/*
 * Encodes single DER elements as byte strings. oid() and time() build their content bytes and hand
 * them to tagged(), which puts the tag and length in front. Each result is a complete element, so
 * it can serve as content of an enclosing tagged() call.
 */
#include "link/LinkDER.h"

#include <QTimeZone>

#include <stdexcept>

namespace Snapwell::DER {

namespace {

constexpr quint8 kTagOID = 0x06;
constexpr quint8 kTagUTCTime = 0x17;
constexpr quint8 kTagGeneralizedTime = 0x18;
// RFC 5280: dates through 2049 are UTCTime, later ones GeneralizedTime.
constexpr int kLastUTCTimeYear = 2049;

} // namespace

QByteArray tagged(quint8 tag, const QByteArray& content) {
    const quint64 length = static_cast<quint64>(content.size());
    if (length > 0xFFFFFFFFULL) {
        throw std::length_error("DER content longer than 4,294,967,295 bytes");
    }
    QByteArray out;
    out.reserve(content.size() + 6);
    out.append(static_cast<char>(tag));
    if (length < 128) {
        out.append(static_cast<char>(length));
    } else {
        // n is the fewest bytes that hold the length: 300 is 0x012C, so n is 2 and the header
        // reads 0x82 0x01 0x2C.
        int n = 1;
        while (n < 4 && (length >> (8 * n)) != 0) {
            ++n;
        }
        out.append(static_cast<char>(0x80 + n));
        for (int i = n - 1; i >= 0; --i) {
            out.append(static_cast<char>((length >> (8 * i)) & 0xFF));
        }
    }
    out.append(content);
    return out;
}

QByteArray oid(const QList<quint64>& arcs) {
    if (arcs.size() < 2 || 40 * arcs[0] + arcs[1] >= 256) {
        throw std::invalid_argument("an object identifier needs two arcs whose first byte fits");
    }
    QByteArray content;
    content.append(static_cast<char>(40 * arcs[0] + arcs[1]));
    for (qsizetype i = 2; i < arcs.size(); ++i) {
        // Seven bits per byte, lowest group first and each next one put in front with its high bit
        // set: 840 is 6 × 128 + 72 and becomes 0x86 0x48. The lowest group is added outside the
        // loop, so an arc of 0 still yields one byte.
        quint64 arc = arcs[i];
        QByteArray groups;
        groups.prepend(static_cast<char>(arc & 0x7F));
        arc >>= 7;
        while (arc != 0) {
            groups.prepend(static_cast<char>(0x80 | (arc & 0x7F)));
            arc >>= 7;
        }
        content.append(groups);
    }
    return tagged(kTagOID, content);
}

QByteArray time(const QDateTime& date) {
    // Converted before the year is read, since around New Year the UTC year can differ from the
    // local one and it picks the form below.
    const QDateTime utc = date.toTimeZone(QTimeZone::utc());
    const QDate day = utc.date();
    const QTime clock = utc.time();
    const QString tail = QString::asprintf("%02d%02d%02d%02d%02dZ", day.month(), day.day(), clock.hour(),
                                           clock.minute(), clock.second());
    if (day.year() > kLastUTCTimeYear) {
        return tagged(kTagGeneralizedTime, QString(QString::asprintf("%04d", day.year()) + tail).toLatin1());
    }
    return tagged(kTagUTCTime, QString(QString::asprintf("%02d", day.year() % 100) + tail).toLatin1());
}

} // namespace Snapwell::DER
