#pragma once

#include <QString>

#include <stdexcept>

namespace Snapwell {

// A file of a session that cannot be read: its session's upload stops there and is tried again later,
// rather than going out without it or with a size nobody measured.
class UploadFileError : public std::runtime_error {
public:
    explicit UploadFileError(const QString& sentence) : std::runtime_error(sentence.toStdString()) {}
};

// What an upload says about a file before it sends it.
struct MeasuredFile {
    qint64 size = 0;
    QString sha256; // lower-case hex; empty unless asked for
};

// Reads a regular file to its end once, in pieces, counting its bytes (and hashing them when `digest`);
// throws UploadFileError when it cannot be opened or read to the end, or changed size while it was read.
MeasuredFile measureUploadFile(const QString& path, bool digest);

} // namespace Snapwell
