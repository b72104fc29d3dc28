/*
 * Turns a photo into a mask of its people by running a TFLite network on a copy scaled to the
 * network's input. The constructor keeps either the checked model or the reason it is missing;
 * personMask only reads those, and hands that reason to a caller that asks for a mask anyway. The
 * folder lookup feeds shared(), so the folder found on its first call stays in use for the whole
 * process.
 */
#include "imaging/PersonSegmenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

namespace Snapwell {

namespace {

// The network's input is RGB scaled to [0, 1].
constexpr double kInputScale = 1.0 / 255.0;
// A mask whose strongest pixel stays below this holds nobody: replacing the background would leave only
// the backdrop, so it counts as a failed segmentation.
constexpr float kPersonThreshold = 0.5f;

} // namespace

QString PersonSegmenter::modelFileName() {
    return QStringLiteral("selfie_segmentation.tflite");
}

QString PersonSegmenter::modelDirectory() {
    const QString fromEnvironment = qEnvironmentVariable("LUMABO_MODEL_DIR");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    // applicationDirPath() needs the application object; without one the lookup goes straight to
    // the configured folder.
    if (QCoreApplication::instance() != nullptr) {
        if (auto installed = installedModelDirectory(QCoreApplication::applicationDirPath())) {
            return *installed;
        }
    }
    return QStringLiteral(LUMABO_MODEL_DIR);
}

std::optional<QString> PersonSegmenter::installedModelDirectory(const QString& programFolder) {
    // LUMABO_INSTALLED_DATA_DIR is the data folder as seen from the program's folder ("../share/lumabo").
    const QString models =
        QDir::cleanPath(QDir(programFolder).filePath(QStringLiteral(LUMABO_INSTALLED_DATA_DIR "/models")));
    // An empty folder name would make QDir resolve the path against the working directory, so it
    // is refused even if a folder exists there.
    if (programFolder.isEmpty() || !QFileInfo(models).isDir()) {
        return std::nullopt;
    }
    return models;
}

QByteArray PersonSegmenter::modelSha256() {
    return QByteArrayLiteral(LUMABO_MODEL_SHA256);
}

const PersonSegmenter& PersonSegmenter::shared() {
    static const PersonSegmenter segmenter(QDir(modelDirectory()).filePath(modelFileName()), modelSha256());
    return segmenter;
}

PersonSegmenter::PersonSegmenter(const QString& modelPath, const QByteArray& expectedSha256) {
    m_model = TFLiteModel::fromFile(modelPath, expectedSha256, &m_loadError);
    // Index 2 of a shape is its channel count. Dropping the model here makes isReady() false, so
    // personMask never runs a network whose output it could not read as a mask.
    if (m_model && (m_model->inputShape()[2] != 3 || m_model->outputShape()[2] != 1)) {
        m_model.reset();
        m_loadError = QStringLiteral("the model %1 does not map RGB to one mask channel").arg(modelPath);
    }
}

std::optional<QImage> PersonSegmenter::personMask(const QImage& photo, QString* error) const {
    auto fail = [error](const QString& text) -> std::optional<QImage> {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    };
    if (!m_model) {
        return fail(m_loadError);
    }
    if (photo.isNull()) {
        return fail(QStringLiteral("the photo is empty"));
    }
    // `bgra` below borrows these pixels without copying, so `source` must outlive it.
    const QImage source = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // ARGB32 is B, G, R, A in memory on the little-endian machines we run on.
    const cv::Mat bgra(source.height(), source.width(), CV_8UC4, const_cast<uchar*>(source.constBits()),
                       size_t(source.bytesPerLine()));
    const cv::Vec3i in = m_model->inputShape();
    cv::Mat small;
    // The shape is height, width, channels, while cv::Size takes width first. The photo is
    // stretched to fit, so its proportions are not kept in the mask.
    cv::resize(bgra, small, cv::Size(in[1], in[0]), 0, 0, cv::INTER_AREA);
    cv::Mat rgb;
    cv::cvtColor(small, rgb, cv::COLOR_BGRA2RGB);
    cv::Mat input;
    rgb.convertTo(input, CV_32FC3, kInputScale);

    const std::optional<cv::Mat> output = m_model->run(input);
    if (!output) {
        return fail(QStringLiteral("the model could not run"));
    }
    double strongest = 0.0;
    cv::minMaxLoc(*output, nullptr, &strongest);
    if (strongest < kPersonThreshold) {
        return fail(QStringLiteral("no person found"));
    }
    QImage mask(output->cols, output->rows, QImage::Format_Grayscale8);
    // This wraps the mask's own memory. convertTo writes into it only because size and type
    // already match; otherwise OpenCV would allocate a new buffer and leave the mask unfilled. An
    // output of 0.2 becomes 51, and 1.0 becomes 255.
    cv::Mat maskMat(mask.height(), mask.width(), CV_8UC1, mask.bits(), size_t(mask.bytesPerLine()));
    output->convertTo(maskMat, CV_8U, 255.0);
    return mask;
}

} // namespace Snapwell
