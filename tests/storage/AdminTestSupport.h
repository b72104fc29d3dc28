#pragma once

// Shared by the remote settings and event administration tests: a booth engine on throw-away
// folders, pictures as encoded bytes, and reading answers.

#include "Omberly/AdminResponse.h"
#include "support/EngineFixture.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace AdminTest {

inline QByteArray encodedImage(QSize size, const char* format = "png", QColor color = QColor(30, 140, 200)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

inline QImage decoded(const QByteArray& bytes) {
    return QImage::fromData(bytes);
}

// The sentence of a `failed` answer, or a note saying what came instead.
inline QString failure(const Omberly::AdminResponse& response) {
    if (const auto* failed = response.as<Omberly::AdminResponse::Failed>()) {
        return failed->message;
    }
    return QStringLiteral("<answered ") + response.caseName() + u'>';
}

// The payload of an answer of case C; a failed test (and an empty payload) when it is another case.
template <class C>
C payload(const Omberly::AdminResponse& response) {
    if (const C* found = response.as<C>()) {
        return *found;
    }
    ADD_FAILURE() << "answered " << response.caseName().toStdString() << ": "
                  << failure(response).toStdString();
    return C{};
}

} // namespace AdminTest
