#include "imaging/TFLiteModel.h"
#include "imaging/PersonSegmenter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using Snapwell::PersonSegmenter;
using Snapwell::TFLiteModel;

namespace {

QByteArray modelBytes() {
    QFile file(QDir(PersonSegmenter::modelDirectory()).filePath(PersonSegmenter::modelFileName()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(TFLiteModel, RunsTheSegmentationNetwork) {
    const QByteArray bytes = modelBytes();
    ASSERT_FALSE(bytes.isEmpty())
        << "the segmentation model is missing (scripts/fetch-models.sh installs it)";
    QString error;
    const std::optional<TFLiteModel> model = TFLiteModel::fromData(bytes, &error);
    ASSERT_TRUE(model) << error.toStdString();
    EXPECT_EQ(model->inputShape(), cv::Vec3i(256, 256, 3));
    EXPECT_EQ(model->outputShape(), cv::Vec3i(256, 256, 1));

    const std::optional<cv::Mat> out = model->run(cv::Mat(256, 256, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), cv::Size(256, 256));
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(*out, &low, &high);
    EXPECT_GE(low, 0.0);
    EXPECT_LE(high, 1.0);
}

TEST(TFLiteModel, RefusesAnInputOfTheWrongShape) {
    const std::optional<TFLiteModel> model = TFLiteModel::fromData(modelBytes());
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->run(cv::Mat(128, 128, CV_32FC3, cv::Scalar::all(0))));
    EXPECT_FALSE(model->run(cv::Mat(256, 256, CV_32FC1, cv::Scalar::all(0))));
    EXPECT_FALSE(model->run(cv::Mat()));
}

TEST(TFLiteModel, RefusesWhatIsNotAModel) {
    QString error;
    EXPECT_FALSE(TFLiteModel::fromData(QByteArray("not a model at all"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(TFLiteModel::fromData(QByteArray(), &error));
    EXPECT_FALSE(TFLiteModel::fromFile(QStringLiteral("/nonexistent/lumabo/model.tflite"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/lumabo/model.tflite")));
}

TEST(TFLiteModel, DamagedModelsAreRefusedOrStillSafeToRun) {
    const QByteArray bytes = modelBytes();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(TFLiteModel::fromData(bytes.left(bytes.size() / 2)));
    EXPECT_FALSE(TFLiteModel::fromData(bytes.left(64)));

    // Bytes overwritten across the file's tables (its start and end hold the offsets and shapes):
    // reading never goes out of bounds, and whatever still reads as a model runs.
    int ran = 0;
    for (qint64 offset = 4; offset < bytes.size(); offset += offset < 4096 ? 37 : 2039) {
        QByteArray damaged = bytes;
        damaged[offset] = char(0x7f);
        const std::optional<TFLiteModel> model = TFLiteModel::fromData(damaged);
        if (model && ran < 3 && model->inputShape()[0] * model->inputShape()[1] <= 512 * 512) {
            const cv::Vec3i shape = model->inputShape();
            EXPECT_TRUE(model->run(cv::Mat(shape[0], shape[1], CV_32FC(shape[2]), cv::Scalar::all(0.5))));
            ++ran;
        }
    }
}
