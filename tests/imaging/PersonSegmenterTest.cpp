#include "imaging/PersonSegmenter.h"

#include "imaging/BackdropReplacer.h"
#include "imaging/ImagingTestData.h"
#include "imaging/TFLiteTestModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Snapwell;
using ImagingTestData::LogCapture;

namespace {

// RGB in, one channel out: the mask is the sum of the three channels, so a white photo is all person.
QByteArray tinySegmenter(float weight = 1.0f) {
    using namespace TFLiteTestModel;
    const Ref options = table({scalar(qint8(1)), scalar(qint32(1)), scalar(qint32(1))});
    return Model{{{{1, 4, 4, 3}}, {{1, 1, 1, 3}, {weight, weight, weight}}, {{1}, {0.0f}}, {{1, 4, 4, 1}}},
                 {{kConv, {0, 1, 2}, {3}, options}},
                 0,
                 3}
        .encode();
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QString written(const QTemporaryDir& dir, const QByteArray& data) {
    const QString path = dir.filePath(QStringLiteral("model.tflite"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

QImage white() {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

} // namespace

TEST(PersonSegmenter, RunsTheModelWhoseHashIsExpected) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray model = tinySegmenter();
    const PersonSegmenter segmenter(written(dir, model), sha256(model).toUpper());
    ASSERT_TRUE(segmenter.isReady()) << segmenter.loadError().toStdString();
    QString error;
    const std::optional<QImage> mask = segmenter.personMask(white(), &error);
    ASSERT_TRUE(mask) << error.toStdString();
    EXPECT_EQ(mask->size(), QSize(4, 4));
    EXPECT_EQ(qGray(mask->pixel(2, 2)), 255);
}

// A model file that is not the one we know is not read at all: the booth goes on as without a model,
// leaving the photo's background, and says why.
TEST(PersonSegmenter, RefusesAModelWithAnotherHash) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = written(dir, tinySegmenter(2.0f));
    ASSERT_TRUE(TFLiteModel::fromData(tinySegmenter(2.0f)));

    LogCapture loaderLog(QStringLiteral("TFLiteModel:"));
    const PersonSegmenter segmenter(path, sha256(tinySegmenter()));
    EXPECT_FALSE(segmenter.isReady());
    ASSERT_EQ(loaderLog.captured().size(), 1);
    EXPECT_TRUE(loaderLog.captured().first().contains(path));
    EXPECT_TRUE(loaderLog.captured().first().contains(QString::fromLatin1(sha256(tinySegmenter()))));
    EXPECT_TRUE(segmenter.loadError().contains(QStringLiteral("SHA-256")));

    LogCapture log(QStringLiteral("BackdropReplacer:"));
    EXPECT_FALSE(BackdropReplacer::replace(white(), white(), segmenter));
    ASSERT_EQ(log.captured().size(), 1);
    EXPECT_TRUE(log.captured().first().contains(QStringLiteral("SHA-256")));

    EXPECT_FALSE(PersonSegmenter(path, QByteArray()).isReady());
}

// An installed program looks in its own installation, wherever that is; a program in a build folder
// has no installation and keeps to the folder the build was configured with.
TEST(PersonSegmenter, AnInstalledProgramFindsItsModelsInItsOwnInstallation) {
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    const QString programFolder = prefix.filePath(QStringLiteral("bin"));
    EXPECT_FALSE(PersonSegmenter::installedModelDirectory(programFolder));

    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/lumabo/models")));
    EXPECT_EQ(PersonSegmenter::installedModelDirectory(programFolder),
              prefix.filePath(QStringLiteral("share/lumabo/models")));
    EXPECT_FALSE(PersonSegmenter::installedModelDirectory(QString()));
}

TEST(PersonSegmenter, TheInstalledModelIsTheOneTheInstallScriptChecks) {
    QFile installed(QDir(PersonSegmenter::modelDirectory()).filePath(PersonSegmenter::modelFileName()));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly))
        << "the segmentation model is missing (scripts/fetch-models.sh installs it)";
    const QByteArray bytes = installed.readAll();
    EXPECT_EQ(sha256(bytes), PersonSegmenter::modelSha256());

    QFile script(QDir(qEnvironmentVariable("LUMABO_TEST_DATA"))
                     .filePath(QStringLiteral("../../scripts/fetch-models.sh")));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        script.readAll().contains(QByteArray("\nMODEL_SHA256=\"" + PersonSegmenter::modelSha256() + "\"\n")));

    // One weight changed: still a model the runner reads, but not the one installed.
    QByteArray altered = bytes;
    altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x01);
    ASSERT_TRUE(TFLiteModel::fromData(altered));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PersonSegmenter segmenter(written(dir, altered), PersonSegmenter::modelSha256());
    EXPECT_FALSE(segmenter.isReady());
}
