/*
 * Tests TFLiteModel on the installed person segmentation model and on tiny models that
 * TFLiteTestModel encodes in memory. The tests on the real model cover its shapes, the range of
 * its output, wrongly shaped input and damaged bytes, and need the model file on disk. The last
 * test builds each tiny model twice from one builder, changing a single number: with the sane
 * number it must load and turn ones into ones, with the hostile number it must be refused for the
 * stated reason.
 */
#include "imaging/TFLiteModel.h"
#include "imaging/PersonSegmenter.h"

#include "imaging/TFLiteTestModel.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using Snapwell::PersonSegmenter;
using Snapwell::TFLiteModel;

namespace {

QByteArray modelBytes() {
    QFile file(QDir(PersonSegmenter::modelDirectory()).filePath(PersonSegmenter::modelFileName()));
    // A file that cannot be opened gives an empty array, which callers check for or which then
    // fails to load as a model.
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
    // The order is rows, columns, channels, without the batch dimension that the model files carry
    // in front.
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
    // Against the expected 256 by 256 by 3, these have the wrong sides, the wrong number of
    // channels and no data at all.
    EXPECT_FALSE(model->run(cv::Mat(128, 128, CV_32FC3, cv::Scalar::all(0))));
    EXPECT_FALSE(model->run(cv::Mat(256, 256, CV_32FC1, cv::Scalar::all(0))));
    EXPECT_FALSE(model->run(cv::Mat()));
}

TEST(TFLiteModel, RefusesWhatIsNotAModel) {
    QString error;
    EXPECT_FALSE(TFLiteModel::fromData(QByteArray("not a model at all"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(TFLiteModel::fromData(QByteArray(), &error));
    EXPECT_FALSE(TFLiteModel::fromFile(QStringLiteral("/nonexistent/lumabo/model.tflite"),
                                       PersonSegmenter::modelSha256(), &error));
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
    // Starts after the four-byte root offset. Neither 37 nor 2039 is a multiple of 4, so
    // successive steps hit different bytes of the 32-bit words; the coarse step past 4096 keeps
    // the number of loads down.
    for (qint64 offset = 4; offset < bytes.size(); offset += offset < 4096 ? 37 : 2039) {
        QByteArray damaged = bytes;
        damaged[offset] = char(0x7f);
        const std::optional<TFLiteModel> model = TFLiteModel::fromData(damaged);
        // Loading is tried at each offset, but only the first three models with an input of at
        // most 512 * 512 positions are run, which bounds time and memory.
        if (model && ran < 3 && model->inputShape()[0] * model->inputShape()[1] <= 512 * 512) {
            // The damage may have changed the input shape, so the input is built from what this
            // model reports.
            const cv::Vec3i shape = model->inputShape();
            EXPECT_TRUE(model->run(cv::Mat(shape[0], shape[1], CV_32FC(shape[2]), cv::Scalar::all(0.5))));
            ++ran;
        }
    }
}

namespace {

using namespace TFLiteTestModel;

// Padding codes of the built-in operators; the custom transposed convolution numbers its own
// differently.
constexpr int kSame = 0;
constexpr int kValid = 1;
// The custom transposed convolution's own padding code for "valid".
constexpr qint32 kCustomValid = 2;
constexpr int kIntMax = std::numeric_limits<int>::max();
// Times 4 it wraps around to 4 in 32 bits: a window or stride of this size looks like a small one.
constexpr int kWrapsTimesFour = (1 << 30) + 1;

std::vector<float> filled(int count, float value) {
    return std::vector<float>(size_t(count), value);
}

Ref convOptions(int padding, int stride, int dilation) {
    // A field's place in the list is its index in the table, so the order is fixed: padding,
    // stride in both directions, activation (0 for none), then dilation in both directions.
    return table({scalar(qint8(padding)), scalar(qint32(stride)), scalar(qint32(stride)), scalar(qint8(0)),
                  scalar(qint32(dilation)), scalar(qint32(dilation))});
}

Ref depthwiseOptions(int padding, int stride, int multiplier) {
    // The depth multiplier comes before the activation here, so this list cannot be swapped with
    // the one for plain convolutions.
    return table({scalar(qint8(padding)), scalar(qint32(stride)), scalar(qint32(stride)),
                  scalar(qint32(multiplier)), scalar(qint8(0))});
}

Ref poolOptions(int padding, int stride, int filter) {
    return table({scalar(qint8(padding)), scalar(qint32(stride)), scalar(qint32(stride)),
                  scalar(qint32(filter)), scalar(qint32(filter)), scalar(qint8(0))});
}

// Input, weights, bias and output of one windowed operator; the weights average their taps, so an input
// of ones gives ones.
Model windowedModel(std::vector<int> in, std::vector<int> weights, std::vector<int> out, Operator op) {
    int taps = 1;
    for (int d : weights) {
        taps *= d;
    }
    const int channels = out[3];
    // Each output value sums taps / channels weighted inputs, so the weight is one over that
    // number. The 5 by 5 kernel with one channel gets 1/25; the depthwise kernel of 1 by 1 by 1 by
    // 4 has 4 / 4 = 1 tap per channel and gets 1.
    const float weight =
        op.code == kDepthwiseConv ? 1.0f / float(taps / channels) : float(channels) / float(taps);
    // These are indices into the tensor list below, and they replace whatever the caller put in
    // op, which is why the builders leave both lists empty.
    op.inputs = {0, 1, 2};
    op.outputs = {3};
    return {{{in}, {weights, filled(taps, weight)}, {{channels}, filled(channels, 0.0f)}, {out}}, {op}, 0, 3};
}

QByteArray dilatedConv(int dilation) {
    // A dilated window spans (5 - 1) * dilation + 1 inputs. Dilation 1 gives 5 and an output side
    // of 8 - 5 + 1 = 4; kWrapsTimesFour gives 5 again in 32 bits, so the shapes would seem to
    // agree.
    return windowedModel({1, 8, 8, 1}, {1, 5, 5, 1}, {1, 4, 4, 1},
                         {kConv, {}, {}, convOptions(kValid, 1, dilation)})
        .encode();
}

QByteArray paddedConv(int padding) {
    // A 1 by 1 kernel at stride 1 gives 4 by 4 under either known padding, so the shapes give no
    // reason to refuse.
    return windowedModel({1, 4, 4, 1}, {1, 1, 1, 1}, {1, 4, 4, 1},
                         {kConv, {}, {}, convOptions(padding, 1, 1)})
        .encode();
}

QByteArray multipliedDepthwise(int multiplier) {
    // Four input channels times kWrapsTimesFour wraps around to 4, exactly the number of output
    // channels.
    return windowedModel({1, 4, 4, 4}, {1, 1, 1, 4}, {1, 4, 4, 4},
                         {kDepthwiseConv, {}, {}, depthwiseOptions(kValid, 1, multiplier)})
        .encode();
}

QByteArray stridedDepthwise(int stride) {
    // "Same" padding gives 4 / stride rounded up, so 1 for stride 4 and for anything larger.
    // Rounding up by adding stride - 1 first would pass the end of an int at kIntMax.
    return windowedModel({1, 4, 4, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                         {kDepthwiseConv, {}, {}, depthwiseOptions(kSame, stride, 1)})
        .encode();
}

QByteArray transposedConv(qint32 padding, qint32 stride) {
    // A custom operator's options are raw bytes and not a table: three 32-bit numbers in this
    // order. The output side is (5 - 1) * stride + 1, which is 5 for stride 1 and, after wrapping,
    // for kWrapsTimesFour too.
    QByteArray parameters = scalar(padding) + scalar(stride) + scalar(stride);
    return windowedModel({1, 5, 5, 1}, {1, 1, 1, 1}, {1, 5, 5, 1},
                         {kCustom, {}, {}, {}, "Convolution2DTransposeBias", parameters})
        .encode();
}

QByteArray pooled(int padding, std::vector<int> in, std::vector<int> out, int stride, int filter) {
    return Model{{{in}, {out}}, {{kAveragePool, {0}, {1}, poolOptions(padding, stride, filter)}}, 0, 1}
        .encode();
}

QByteArray squareInput(int side) {
    // Only the shapes are written, so even the huge model is a tiny file. The side 1 << 16 squares
    // to 2^32, which is 0 in 32 bits, and -4 squares to the same 16 as the sane 4.
    return Model{{{{1, side, side, 1}}, {{1, side, side, 1}}}, {{kRelu, {0}, {1}}}, 0, 1}.encode();
}

struct HostileCase {
    const char* what;
    std::function<QByteArray(int)> build;
    int sane;
    int hostile;
    const char* reason;
};

} // namespace

// Each model is read and runs with a sane value; the same model with a value that is out of range, or
// whose sizes overflow an int (some wrap around to the sane sizes), is refused with the reason.
TEST(TFLiteModel, RefusesSizesThatOverflowOrAreOutOfRange) {
    const std::vector<HostileCase> cases = {
        {"dilation that wraps the window", dilatedConv, 1, kWrapsTimesFour,
         "convolution window out of range"},
        {"dilation beyond any window", dilatedConv, 1, kIntMax, "convolution window out of range"},
        {"unknown convolution padding", paddedConv, kValid, 7, "unsupported activation or padding"},
        {"depth multiplier that wraps the channels", multipliedDepthwise, 1, kWrapsTimesFour,
         "depth multiplier 1073741825 out of range"},
        {"zero depth multiplier", multipliedDepthwise, 1, 0, "depth multiplier 0 out of range"},
        {"negative depth multiplier", multipliedDepthwise, 1, -3, "depth multiplier -3 out of range"},
        {"stride overflowing the padded size", stridedDepthwise, 4, kIntMax,
         "convolution window out of range"},
        {"transposed stride that wraps the output", [](int s) { return transposedConv(kCustomValid, s); }, 1,
         kWrapsTimesFour, "transposed convolution stride out of range"},
        {"unknown transposed padding", [](int p) { return transposedConv(p, 1); }, kCustomValid, 0,
         "unknown padding"},
        {"pooling filter reaching past an int",
         [](int f) {
             // The corner windows cover only 4 real pixels out of 9, so an output of ones also
             // requires the average to leave out the padding.
             return pooled(kSame, {1, 3, 3, 1}, {1, 3, 3, 1}, 1, f);
         },
         3, kIntMax, "pooling window out of range"},
        {"empty pooling filter",
         [](int f) {
             return pooled(kSame, {1, 3, 3, 1}, {1, 3, 3, 1}, 1, f);
         },
         3, 0, "bad pooling"},
        {"pooling stride overflowing the input",
         [](int s) {
             // The output side (2 - 1) / s + 1 is 1 for stride 2 and for kIntMax alike, so the
             // shape fits both.
             return pooled(kValid, {1, 2, 2, 1}, {1, 1, 1, 1}, s, 1);
         },
         2, kIntMax, "pooling window out of range"},
        {"billions of elements", squareInput, 4, 1 << 16, "unsupported input shape"},
        {"negative size", squareInput, 4, -4, "unsupported input shape"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        // Loading and running the sane model proves the builder's file valid, so the refusal
        // further down must come from the changed number.
        const std::optional<TFLiteModel> sane = TFLiteModel::fromData(c.build(c.sane), &error);
        ASSERT_TRUE(sane) << error.toStdString();
        const cv::Vec3i in = sane->inputShape();
        const std::optional<cv::Mat> out =
            sane->run(cv::Mat(in[0], in[1], CV_32FC(in[2]), cv::Scalar::all(1.0)));
        ASSERT_TRUE(out);
        double low = 0.0, high = 0.0;
        // minMaxLoc takes a single channel, and the depthwise output has four, so they are laid
        // out as one.
        cv::minMaxLoc(out->reshape(1), &low, &high);
        EXPECT_FLOAT_EQ(low, 1.0);
        EXPECT_FLOAT_EQ(high, 1.0);

        EXPECT_FALSE(TFLiteModel::fromData(c.build(c.hostile), &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}
