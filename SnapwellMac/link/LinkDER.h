#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

namespace Snapwell::DER {

// The few DER encoders the link certificate needs. Only LinkIdentity.cpp and its tests use them.

// Tag, definite length (short form below 128, else 0x80 + n and n big-endian bytes, n at most 4),
// content. Throws std::length_error for content of more than 4,294,967,295 bytes.
QByteArray tagged(quint8 tag, const QByteArray& content);

// OBJECT IDENTIFIER from its arcs. Throws std::invalid_argument for fewer than two arcs or a first
// byte (40 × arc0 + arc1) of 256 or more.
QByteArray oid(const QList<quint64>& arcs);

// UTCTime up to the year 2049, GeneralizedTime from 2050 on; UTC, whole seconds.
QByteArray time(const QDateTime& date);

} // namespace Snapwell::DER
