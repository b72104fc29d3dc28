#pragma once

#include "imaging/TFLiteModel.h"

#include <QImage>
#include <QString>

#include <optional>

namespace Snapwell {

// Finds the people in a photo with the selfie segmentation network (MediaPipe, Apache-2.0), read from
// the model folder. The mask is the network's own size (usually smaller than the photo and of another
// aspect), one 8-bit component per pixel, white where a person is. Immutable after construction and
// safe to share between threads.
class PersonSegmenter {
public:
    // File name of the model inside the model folder.
    static QString modelFileName();
    // The model folder: $LUMABO_MODEL_DIR when set; else, for an installed program, the models folder
    // of its installation; else the folder the build was configured with.
    static QString modelDirectory();
    // The models folder of an installation whose program sits in `programFolder`, when there is one.
    static std::optional<QString> installedModelDirectory(const QString& programFolder);

    // The segmenter every caller shares, reading the model on first use (exactly once per process).
    static const PersonSegmenter& shared();

    // SHA-256 of the model scripts/fetch-models.sh installs (hexadecimal); no other file is run.
    static QByteArray modelSha256();

    // Reads the model at `modelPath` if its SHA-256 is `expectedSha256`.
    PersonSegmenter(const QString& modelPath, const QByteArray& expectedSha256);

    // False when the model could not be read; `loadError()` says why.
    bool isReady() const { return m_model.has_value(); }
    QString loadError() const { return m_loadError; }

    // A Format_Grayscale8 mask, or nothing with the reason in `error` (no model, an unusable photo, or
    // no person in it).
    std::optional<QImage> personMask(const QImage& photo, QString* error) const;

private:
    std::optional<TFLiteModel> m_model;
    QString m_loadError;
};

} // namespace Snapwell
