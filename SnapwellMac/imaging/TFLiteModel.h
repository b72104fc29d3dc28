#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace Snapwell {

// A small runner for float TensorFlow Lite graphs (OpenCV 4.6 cannot read them). It knows the operators
// of compact image models: 2-D and depthwise convolutions, transposed convolution with bias, element-wise
// add and multiply with channel broadcasting, ReLU, hard swish, logistic, average pooling and bilinear
// resizing; weights may be float32 or float16. A model using anything else is refused when it is read.
// One batch only, tensors in NHWC order. Immutable once read: `run` may be called from several threads.
class TFLiteModel {
public:
    // Nothing, with the reason in `error`, when the data is not a model this runner can execute.
    static std::optional<TFLiteModel> fromData(const QByteArray& data, QString* error = nullptr);
    // Reads the file only when its SHA-256 is `expectedSha256` (hexadecimal): a model is run only if it
    // is the very file we know. Any other file is refused with a log line, as if it were missing.
    static std::optional<TFLiteModel> fromFile(const QString& path, const QByteArray& expectedSha256,
                                               QString* error = nullptr);

    // Height, width and channels of the single input and output.
    cv::Vec3i inputShape() const;
    cv::Vec3i outputShape() const;

    // `input` is a continuous CV_32FC(channels) matrix of the input's height and width; the result is
    // the output tensor as CV_32FC(channels). Nothing when the input does not match.
    std::optional<cv::Mat> run(const cv::Mat& input) const;

    struct Graph;

private:
    explicit TFLiteModel(std::shared_ptr<const Graph> graph);
    std::shared_ptr<const Graph> m_graph;
};

} // namespace Snapwell
