/*
 * Loads a TensorFlow Lite network into a list of operators and runs it on the CPU, one image at a
 * time. fromFile checks the size and SHA-256 and hands the bytes to fromData, which reads them
 * through FlatReader, widens weights to floats and has Graph::validate check each operator it
 * keeps and fill in its padding. The kernels in Graph::execute index without checking shapes, so
 * they depend on that validation having passed. run then walks the operators in stored order,
 * giving each output a buffer recycled within the calling thread.
 */
#include "imaging/TFLiteModel.h"

#include "imaging/ImagingLog.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Snapwell {

namespace {

// Compact image models are a few megabytes; anything far larger is not one we mean to run.
constexpr qint64 kMaxModelBytes = 64LL * 1024 * 1024;
// Bounds every tensor so a damaged shape cannot ask for gigabytes of activations.
constexpr qint64 kMaxTensorElements = 64LL * 1024 * 1024;

// Operator and type codes of the TensorFlow Lite schema.
constexpr int kOpAdd = 0;
constexpr int kOpAveragePool = 1;
constexpr int kOpConv = 3;
constexpr int kOpDepthwiseConv = 4;
constexpr int kOpDequantize = 6;
constexpr int kOpLogistic = 14;
constexpr int kOpMul = 18;
constexpr int kOpRelu = 19;
constexpr int kOpRelu6 = 21;
constexpr int kOpResizeBilinear = 23;
// Custom operators all share this code and are told apart by the name stored beside it, so
// fromData compares that name as well.
constexpr int kOpCustom = 32;
constexpr int kOpHardSwish = 117;
constexpr int kTypeFloat32 = 0;
constexpr int kTypeFloat16 = 1;
// Integer data is tolerated in the file but never loaded: its tensor gets no constant, so an
// operator that really reads it is refused as reading a tensor before it is made.
constexpr int kTypeInt32 = 2;
constexpr int kPaddingSame = 0;
constexpr int kPaddingValid = 1;
constexpr int kActivationNone = 0;
constexpr int kActivationRelu = 1;
// activationFrom refuses activation codes other than these three, so a fused activation without a
// kernel here fails at load and not in the middle of a run.
constexpr int kActivationRelu6 = 3;
// The custom transposed convolution keeps its options as a raw {padding, stride w, stride h} struct,
// padding 1 meaning "same" and 2 "valid".
constexpr const char* kTransposeConvBias = "Convolution2DTransposeBias";
constexpr int kCustomPaddingSame = 1;
constexpr int kCustomPaddingValid = 2;

// Reads a FlatBuffer with every offset checked against the data; a bad offset marks the reader failed
// and yields zeros, so a damaged file is refused rather than read out of bounds.
class FlatReader {
public:
    // Only a reference is kept, so the byte array must outlive the reader.
    explicit FlatReader(const QByteArray& data) : m_data(data) {}

    // The flag is never cleared. Callers can therefore do a run of reads and test it once
    // afterwards, as long as no decision before that test trusts the zeros a failed read returns.
    bool failed() const { return m_failed; }

    template <typename T>
    T scalarAt(qint64 pos) {
        // The copy through memcpy is needed because a damaged offset may be misaligned for T. The
        // bytes are taken as they stand, which relies on the host being little-endian like the
        // FlatBuffer format.
        T value{};
        if (pos < 0 || pos + qint64(sizeof(T)) > m_data.size()) {
            m_failed = true;
            return value;
        }
        std::memcpy(&value, m_data.constData() + pos, sizeof(T));
        return value;
    }

    // Offsets are unsigned and count from the place where they are stored: 16 stored at position
    // 100 leads to 116. The result is not checked here; the next read at it is.
    qint64 deref(qint64 pos) { return pos + qint64(scalarAt<quint32>(pos)); }
    qint64 root() { return deref(0); }

    // Position of a table's field, or -1 when the field is absent.
    qint64 field(qint64 table, int index) {
        // A table starts with a signed distance back to its vtable, so the vtable may lie on
        // either side of the table.
        const qint64 vtable = table - qint64(scalarAt<qint32>(table));
        const qint64 vtableSize = scalarAt<quint16>(vtable);
        // The vtable opens with two 16-bit sizes, its own and the table's, and then has one 16-bit
        // entry per field. Field 3 is at byte 10 and needs a vtable of at least 12 bytes; a
        // shorter one was written without that field, which counts as absent and not as damage.
        const qint64 entry = 4 + 2 * qint64(index);
        if (m_failed || entry + 2 > vtableSize) {
            return -1;
        }
        const quint16 offset = scalarAt<quint16>(vtable + entry);
        return offset == 0 ? -1 : table + offset;
    }

    template <typename T>
    T scalar(qint64 table, int index, T fallback) {
        // An absent field yields `fallback`, which has to be the schema's default, since
        // FlatBuffer writers may leave out fields that hold it.
        const qint64 pos = field(table, index);
        return pos < 0 ? fallback : scalarAt<T>(pos);
    }

    qint64 subtable(qint64 table, int index) {
        // The result is -1 for an absent table. Callers must test for it before reading fields, as
        // a read at a negative position marks the whole reader failed.
        const qint64 pos = field(table, index);
        return pos < 0 ? -1 : deref(pos);
    }

    // Start and element count of a vector field; count 0 when absent.
    std::pair<qint64, qint64> vector(qint64 table, int index) {
        const qint64 pos = field(table, index);
        if (pos < 0) {
            return {0, 0};
        }
        const qint64 start = deref(pos);
        const qint64 count = scalarAt<quint32>(start);
        // An element takes at least one byte, so a count above the file size is certainly damage.
        // Refusing it here bounds the loops and allocations that callers base on the count;
        // whether wider elements fit is left to them.
        if (m_failed || count > m_data.size()) {
            m_failed = true;
            return {0, 0};
        }
        return {start + 4, count};
    }

    std::vector<int> ints(qint64 table, int index) {
        const auto [start, count] = vector(table, index);
        // Checked before the allocation, so that a false count cannot reserve memory for values
        // the file does not hold. An absent vector passes with start and count 0 and gives an
        // empty result.
        if (start + 4 * count > m_data.size()) {
            m_failed = true;
            return {};
        }
        std::vector<int> values(static_cast<size_t>(count));
        for (qint64 i = 0; i < count; ++i) {
            values[size_t(i)] = scalarAt<qint32>(start + 4 * i);
        }
        return values;
    }

    QByteArray bytes(qint64 table, int index) {
        const auto [start, count] = vector(table, index);
        if (start + count > m_data.size()) {
            m_failed = true;
            return {};
        }
        // mid makes a copy for a partial range, so the result does not depend on the reader.
        return m_data.mid(start, count);
    }

    // Tables in a vector are stored as offsets of 4 bytes each, every one relative to its own
    // slot. The index is not compared with the count, so callers must keep it in range.
    qint64 tableAt(qint64 vectorStart, qint64 i) { return deref(vectorStart + 4 * i); }

private:
    const QByteArray& m_data;
    bool m_failed = false;
};

// The operators that execute has kernels for, separate from the schema codes because one of them
// is a custom operator. Dequantize has no entry, as fromData settles it while loading.
enum class Kind {
    Conv,
    Depthwise,
    TransposeConv,
    Add,
    Mul,
    Relu,
    Relu6,
    HardSwish,
    Logistic,
    AveragePool,
    Resize
};
enum class Activation { None, Relu, Relu6 };

// One operator, filled in by fromData from the file's options and completed by Graph::validate.
// The defaults matter: fields an operator kind has no option for keep them, and validate and the
// kernels read some of those all the same, such as a plain convolution's depth multiplier of 1.
struct Op {
    Kind kind = Kind::Relu;
    std::vector<int> inputs;
    int output = 0;
    int strideW = 1;
    int strideH = 1;
    int dilationW = 1;
    int dilationH = 1;
    // Set for pooling only; convolutions take their window from the shape of the weights.
    int filterW = 0;
    int filterH = 0;
    bool same = false;
    // Leading padding of windowed operators, worked out when the model is read.
    int padH = 0;
    int padW = 0;
    int depthMultiplier = 1;
    bool alignCorners = false;
    bool halfPixel = false;
    Activation activation = Activation::None;
    // Convolution filters as [kernel h][kernel w][input channel][output channel], so that the inner
    // loop runs over contiguous output channels and vectorises.
    std::vector<float> filtersByInput;
};

// Activations are NHWC with a batch of one; `dims` keeps the declared shape.
struct Tensor {
    // Kernels read the shape of weights from here, because `h`, `w` and `c` stay 1 until
    // setActivationShape has been called on the tensor, which fromData does for the graph's input
    // and for operator outputs only.
    std::vector<int> dims;
    // The type as stored in the file. Half-precision weights keep that type here although
    // `constant` holds them as floats.
    int type = kTypeFloat32;
    // Set for weights and null for values made during a run. It is shared so that a dequantized
    // tensor can point at its source's values without copying them.
    std::shared_ptr<const std::vector<float>> constant;
    int h = 1, w = 1, c = 1;
    qint64 count() const { return qint64(h) * w * c; }
};

// The number of elements of a shape, or -1 when a dimension is not positive or the product is
// above the limit. No dimensions at all give 1, a scalar.
qint64 elementCount(const std::vector<int>& dims) {
    qint64 n = 1;
    for (int d : dims) {
        // The limit is tested before each multiplication, so `n` is at most 2^26 when it meets a
        // dimension below 2^31 and the product stays well inside 64 bits.
        if (d <= 0 || n > kMaxTensorElements) {
            return -1;
        }
        n *= d;
    }
    return n > kMaxTensorElements ? -1 : n;
}

// Fills in `h`, `w` and `c` from the declared shape, with missing trailing dimensions as 1: [1,
// 56, 56, 32] gives 56, 56, 32. A shape with no dimensions, more than four, or a batch other than
// 1 is refused.
bool setActivationShape(Tensor& t) {
    const std::vector<int>& d = t.dims;
    if (d.empty() || d.size() > 4 || d.front() != 1 || elementCount(d) < 0) {
        return false;
    }
    t.h = d.size() > 1 ? d[1] : 1;
    t.w = d.size() > 2 ? d[2] : 1;
    t.c = d.size() > 3 ? d[3] : 1;
    return true;
}

float activate(float v, Activation a) {
    switch (a) {
    case Activation::None:
        return v;
    case Activation::Relu:
        return std::max(v, 0.0f);
    case Activation::Relu6:
        return std::clamp(v, 0.0f, 6.0f);
    }
    return v;
}

// `ok` is only ever cleared, never set, so one flag started as true can gather the outcome of
// several such calls.
Activation activationFrom(int code, bool* ok) {
    switch (code) {
    case kActivationNone:
        return Activation::None;
    case kActivationRelu:
        return Activation::Relu;
    case kActivationRelu6:
        return Activation::Relu6;
    default:
        *ok = false;
        return Activation::None;
    }
}

bool builtinPaddingIsSame(int code, bool* ok) {
    if (code != kPaddingSame && code != kPaddingValid) {
        *ok = false;
    }
    return code == kPaddingSame;
}

// Sizes read from the file are combined only through this: a damaged model must be refused, not computed
// with wrapped (undefined) signed arithmetic that could slip past the shape checks. Results must fit in
// an int, the type the kernels index with; the first that does not marks the whole computation failed.
class CheckedInt {
public:
    int add(int a, int b) {
        int r = 0;
        // On overflow the builtin still stores the wrapped value, so later steps stay defined but
        // their numbers mean nothing. Callers have to ask overflowed() before using a result.
        note(__builtin_add_overflow(a, b, &r));
        return r;
    }
    int sub(int a, int b) {
        int r = 0;
        note(__builtin_sub_overflow(a, b, &r));
        return r;
    }
    int mul(int a, int b) {
        int r = 0;
        note(__builtin_mul_overflow(a, b, &r));
        return r;
    }
    bool overflowed() const { return m_overflowed; }

private:
    void note(bool overflow) { m_overflowed = m_overflowed || overflow; }
    bool m_overflowed = false;
};

// What validate takes from windowed along one axis: the number of output cells and how far the
// first window starts before the input.
struct Window {
    int out = 0;
    int pad = 0;
};

// Output size and leading padding of a window sliding over `in`, as TensorFlow computes them. Nothing
// when a size is below 1, the window leaves no output, or its reach ((out - 1) * stride + extent, which
// the kernels' indices stay below) does not fit in an int.
std::optional<Window> windowed(int in, int kernel, int stride, int dilation, bool same) {
    if (in < 1 || kernel < 1 || stride < 1 || dilation < 1) {
        return std::nullopt;
    }
    CheckedInt n;
    // The span a window covers once dilation has spread its taps: a kernel of 3 with dilation 2
    // covers 5 cells.
    const int effective = n.add(n.mul(kernel - 1, dilation), 1);
    // "Same" rounds in / stride up, "valid" counts only the windows that fit whole. With 224
    // cells, kernel 3 and stride 2, "same" gives 225 / 2 = 112 and "valid" gives (221 + 2) / 2 =
    // 111. A "valid" window larger than the input ends at 0 or below and is refused.
    const int out = (same ? n.add(in, stride - 1) : n.add(n.sub(in, effective), stride)) / stride;
    if (n.overflowed() || out < 1) {
        return std::nullopt;
    }
    const int reach = n.add(n.mul(out - 1, stride), effective);
    if (n.overflowed()) {
        return std::nullopt;
    }
    // The missing cells are split between both ends, the odd one going to the far end. In the 224
    // example the reach is 111 * 2 + 3 = 225, one cell too many, so the leading padding is 1 / 2 =
    // 0. With stride 1 the reach is 226 and the padding 1.
    return Window{out, same ? std::max(reach - in, 0) / 2 : 0};
}

// Slides a convolution's window over the input: each output cell starts at the bias, `tap(o, i, n)`
// adds input cell `i` under the window's tap `n` (counted row by row; taps off the input are skipped),
// and the activation comes last.
template <typename Tap>
void slideWindow(const Op& op, const Tensor& in, const Tensor& out, const float* x, float* y, int kh, int kw,
                 int oc, const float* bias, Tap tap) {
    for (int oy = 0; oy < out.h; ++oy) {
        for (int ox = 0; ox < out.w; ++ox) {
            // Cells are addressed with `oc`, which validate has made sure equals the output's
            // channel count.
            float* o = y + (qint64(oy) * out.w + ox) * oc;
            std::copy(bias, bias + oc, o);
            for (int ky = 0; ky < kh; ++ky) {
                // The first two terms stay below the reach that windowed found to fit in an int,
                // so this cannot overflow. A negative row lies in the leading padding and one past
                // the end in the trailing padding; skipping them is the same as reading zeros.
                const int iy = oy * op.strideH + ky * op.dilationH - op.padH;
                if (iy < 0 || iy >= in.h) {
                    continue;
                }
                for (int kx = 0; kx < kw; ++kx) {
                    const int ix = ox * op.strideW + kx * op.dilationW - op.padW;
                    if (ix < 0 || ix >= in.w) {
                        continue;
                    }
                    // The tap number comes from the window position and not from a running
                    // counter, so the weights stay matched to their cells when taps off the input
                    // have been skipped.
                    tap(o, x + (qint64(iy) * in.w + ix) * in.c, ky * kw + kx);
                }
            }
            for (int k = 0; k < oc; ++k) {
                o[k] = activate(o[k], op.activation);
            }
        }
    }
}

} // namespace

// The loaded network. fromData fills it in and then hands it on as const; a run writes only to
// buffers of its own, so one graph can serve several runs.
struct TFLiteModel::Graph {
    std::vector<Tensor> tensors;
    std::vector<Op> ops;
    // Index of the last operator reading each tensor, so its buffer can be reused after it.
    std::vector<int> lastUse;
    int input = 0;
    int output = 0;

    // Checks the operator against its tensors and fills in its padding.
    bool validate(Op& op, QString* why) const;
    // Computes one operator into its output's buffer in `values`. The operator must have passed
    // validate, and its inputs must already be present as constants or as buffers.
    void execute(const Op& op, std::vector<std::vector<float>>& values) const;
    // Gives the values of a tensor wherever they live. A pointer into `values` lasts only until
    // that buffer is resized or moved.
    const float* data(int index, const std::vector<std::vector<float>>& values) const {
        const Tensor& t = tensors[size_t(index)];
        return t.constant ? t.constant->data() : values[size_t(index)].data();
    }
};

bool TFLiteModel::Graph::validate(Op& op, QString* why) const {
    auto fail = [why](const QString& text) {
        *why = text;
        return false;
    };
    const Tensor& out = tensors[size_t(op.output)];
    if (out.constant) {
        return fail(QStringLiteral("writes a constant"));
    }
    const Tensor& in = tensors[size_t(op.inputs.at(0))];
    if (in.constant) {
        return fail(QStringLiteral("constant operator input"));
    }
    // Matching dimensions on a constant also vouch for the amount of data, since fromData sets a
    // constant only when its size equals the product of the dimensions. That is what lets the
    // kernels index weights unchecked.
    auto weightsAre = [&](size_t index, std::vector<int> dims) {
        return op.inputs.size() > index && tensors[size_t(op.inputs[index])].constant &&
               tensors[size_t(op.inputs[index])].dims == dims;
    };
    switch (op.kind) {
    case Kind::Conv:
    case Kind::Depthwise: {
        // Convolution weights are stored as [output channels, h, w, input channels] and depthwise
        // weights as [1, h, w, output channels], which is why the output channels come from a
        // different place for each.
        const std::vector<int>& wd = tensors[size_t(op.inputs.at(1))].dims;
        if (wd.size() != 4 || op.strideW < 1 || op.strideH < 1 || op.dilationW < 1 || op.dilationH < 1) {
            return fail(QStringLiteral("bad convolution"));
        }
        CheckedInt n;
        const int filterChannels = op.kind == Kind::Conv ? in.c : n.mul(in.c, op.depthMultiplier);
        if (op.depthMultiplier < 1 || n.overflowed()) {
            return fail(QStringLiteral("depth multiplier %1 out of range").arg(op.depthMultiplier));
        }
        const int outChannels = op.kind == Kind::Conv ? wd[0] : wd[3];
        const bool weightsOk = op.kind == Kind::Conv ? weightsAre(1, {wd[0], wd[1], wd[2], in.c})
                                                     : weightsAre(1, {1, wd[1], wd[2], filterChannels});
        if (!weightsOk || !weightsAre(2, {outChannels}) || out.c != outChannels) {
            return fail(QStringLiteral("convolution shapes do not match"));
        }
        const std::optional<Window> rows = windowed(in.h, wd[1], op.strideH, op.dilationH, op.same);
        const std::optional<Window> cols = windowed(in.w, wd[2], op.strideW, op.dilationW, op.same);
        if (!rows || !cols) {
            return fail(QStringLiteral("convolution window out of range"));
        }
        if (out.h != rows->out || out.w != cols->out) {
            return fail(QStringLiteral("convolution shapes do not match"));
        }
        // Stored only once the declared output size agrees with the computed one, so the padding
        // belongs to the shape the kernel will fill.
        op.padH = rows->pad;
        op.padW = cols->pad;
        return true;
    }
    case Kind::TransposeConv: {
        const std::vector<int>& wd = tensors[size_t(op.inputs.at(1))].dims;
        if (wd.size() != 4 || !weightsAre(1, {wd[0], wd[1], wd[2], in.c}) || !weightsAre(2, {wd[0]}) ||
            out.c != wd[0] || op.strideW < 1 || op.strideH < 1) {
            return fail(QStringLiteral("transposed convolution shapes do not match"));
        }
        // The kernel's indices stay below these full sizes.
        CheckedInt n;
        // The size when every input cell spreads a whole kernel: 8 rows with stride 2 and a kernel
        // of 4 reach 7 * 2 + 4 = 18.
        const int fullH = n.add(n.mul(in.h - 1, op.strideH), wd[1]);
        const int fullW = n.add(n.mul(in.w - 1, op.strideW), wd[2]);
        if (n.overflowed()) {
            return fail(QStringLiteral("transposed convolution stride out of range"));
        }
        // "Same" may crop the full size down to the declared output, while "valid" must match it
        // exactly and so gets no padding.
        if (out.h > fullH || out.w > fullW || (!op.same && (out.h != fullH || out.w != fullW))) {
            return fail(QStringLiteral("transposed convolution output does not match"));
        }
        // Here the padding is what is cut off the leading edge. A full size of 18 cropped to 16
        // loses one row on each side; 17 cropped to 16 loses only the last one.
        op.padH = (fullH - out.h) / 2;
        op.padW = (fullW - out.w) / 2;
        return true;
    }
    case Kind::Add:
    case Kind::Mul: {
        const Tensor& other = tensors[size_t(op.inputs.at(1))];
        // A copy is shaped because this method is const and because the second operand may be a
        // constant, whose `h`, `w` and `c` have not been worked out.
        Tensor b = other;
        if (!setActivationShape(b)) {
            return fail(QStringLiteral("unsupported operand shape"));
        }
        // Along each axis an operand must have the output's size or be 1, in which case it is
        // repeated.
        auto fits = [](int a, int bb, int o) {
            return (a == o || a == 1) && (bb == o || bb == 1);
        };
        if (!fits(in.h, b.h, out.h) || !fits(in.w, b.w, out.w) || !fits(in.c, b.c, out.c)) {
            return fail(QStringLiteral("operands do not broadcast"));
        }
        return true;
    }
    case Kind::Relu:
    case Kind::Relu6:
    case Kind::HardSwish:
    case Kind::Logistic:
        // These kernels run over the values as one flat list, so only the totals have to agree.
        if (in.count() != out.count()) {
            return fail(QStringLiteral("element-wise shapes differ"));
        }
        return true;
    case Kind::AveragePool: {
        if (op.filterW < 1 || op.filterH < 1 || op.strideW < 1 || op.strideH < 1) {
            return fail(QStringLiteral("bad pooling"));
        }
        const std::optional<Window> rows = windowed(in.h, op.filterH, op.strideH, 1, op.same);
        const std::optional<Window> cols = windowed(in.w, op.filterW, op.strideW, 1, op.same);
        if (!rows || !cols) {
            return fail(QStringLiteral("pooling window out of range"));
        }
        if (out.h != rows->out || out.w != cols->out || out.c != in.c) {
            return fail(QStringLiteral("pooling shapes do not match"));
        }
        op.padH = rows->pad;
        op.padW = cols->pad;
        return true;
    }
    case Kind::Resize:
        if (out.c != in.c) {
            return fail(QStringLiteral("resize changes channels"));
        }
        return true;
    }
    return fail(QStringLiteral("unknown operator"));
}

void TFLiteModel::Graph::execute(const Op& op, std::vector<std::vector<float>>& values) const {
    const Tensor& in = tensors[size_t(op.inputs[0])];
    const Tensor& out = tensors[size_t(op.output)];
    // This pointer is taken before the output buffer is resized, which is sound because fromData
    // refuses an operator that writes its own input.
    const float* x = data(op.inputs[0], values);
    std::vector<float>& result = values[size_t(op.output)];
    // Clearing is needed because the buffer may be recycled and still hold old values, and
    // transposed convolution and pooling add onto it. assign reuses the buffer's memory when it is
    // large enough.
    result.assign(size_t(out.count()), 0.0f);
    float* y = result.data();

    switch (op.kind) {
    case Kind::Conv: {
        const std::vector<int>& wd = tensors[size_t(op.inputs[1])].dims;
        const int kh = wd[1], kw = wd[2], oc = wd[0];
        const float* filters = op.filtersByInput.data();
        // Each input channel's value is multiplied into all output channels in turn, walking the
        // rearranged filters in storage order. Indexing the tensor's own weights this way would
        // mix up the channels.
        slideWindow(op, in, out, x, y, kh, kw, oc, data(op.inputs[2], values),
                    [&](float* o, const float* i, int tap) {
                        const float* f = filters + qint64(tap) * in.c * oc;
                        for (int ch = 0; ch < in.c; ++ch) {
                            const float v = i[ch];
                            const float* column = f + qint64(ch) * oc;
                            for (int k = 0; k < oc; ++k) {
                                o[k] += v * column[k];
                            }
                        }
                    });
        break;
    }
    case Kind::Depthwise: {
        const std::vector<int>& wd = tensors[size_t(op.inputs[1])].dims;
        const int kh = wd[1], kw = wd[2], oc = wd[3], m = op.depthMultiplier;
        const float* weights = data(op.inputs[1], values);
        slideWindow(op, in, out, x, y, kh, kw, oc, data(op.inputs[2], values),
                    [&](float* o, const float* i, int tap) {
                        const float* k = weights + qint64(tap) * oc;
                        if (m == 1) {
                            for (int ch = 0; ch < oc; ++ch) {
                                o[ch] += i[ch] * k[ch];
                            }
                        } else {
                            for (int ch = 0; ch < oc; ++ch) {
                                // Each input channel feeds `m` neighbouring outputs: with `m` = 2,
                                // outputs 0 and 1 read channel 0 and outputs 2 and 3 read channel
                                // 1. The case of 1 has its own loop, which avoids the division.
                                o[ch] += i[ch / m] * k[ch];
                            }
                        }
                    });
        break;
    }
    case Kind::TransposeConv: {
        const std::vector<int>& wd = tensors[size_t(op.inputs[1])].dims;
        const int oc = wd[0], kh = wd[1], kw = wd[2];
        const float* weights = data(op.inputs[1], values);
        const float* bias = data(op.inputs[2], values);
        const int padH = op.padH, padW = op.padW;
        // This runs the other way round from slideWindow: every input cell is spread over the
        // output cells its kernel covers, and overlapping contributions add up.
        for (int iy = 0; iy < in.h; ++iy) {
            for (int ix = 0; ix < in.w; ++ix) {
                const float* i = x + (qint64(iy) * in.w + ix) * in.c;
                for (int ky = 0; ky < kh; ++ky) {
                    const int oy = iy * op.strideH + ky - padH;
                    for (int kx = 0; kx < kw; ++kx) {
                        const int ox = ix * op.strideW + kx - padW;
                        if (oy < 0 || oy >= out.h || ox < 0 || ox >= out.w) {
                            continue;
                        }
                        float* o = y + (qint64(oy) * out.w + ox) * oc;
                        for (int f = 0; f < oc; ++f) {
                            // The weights keep their stored order [output channel, h, w, input
                            // channel], so the input channels of one tap lie next to each other
                            // for the inner sum.
                            const float* k = weights + (qint64(f * kh + ky) * kw + kx) * in.c;
                            float sum = 0.0f;
                            for (int ch = 0; ch < in.c; ++ch) {
                                sum += i[ch] * k[ch];
                            }
                            o[f] += sum;
                        }
                    }
                }
            }
        }
        // The bias is added once at the end, since an output cell may have received several
        // contributions or none. Channels are the innermost dimension, so the remainder by `oc` is
        // the channel.
        for (qint64 p = 0; p < out.count(); ++p) {
            y[p] += bias[p % oc];
        }
        break;
    }
    case Kind::Add:
    case Kind::Mul: {
        Tensor b = tensors[size_t(op.inputs[1])];
        // The result needs no check here, as validate has already shaped the same operand
        // successfully.
        setActivationShape(b);
        const float* z = data(op.inputs[1], values);
        const bool add = op.kind == Kind::Add;
        // A dimension of 1 is repeated across the output (channel scales, single values).
        const qint64 aW = in.w == 1 ? 0 : in.c, aH = in.h == 1 ? 0 : qint64(in.w) * in.c,
                     aC = in.c == 1 ? 0 : 1;
        // A step of 0 keeps the pointer where it is. A 1x1x32 operand against a 56x56x32 output
        // gets steps 0, 0 and 1, so the same 32 values are applied at every cell.
        const qint64 bW = b.w == 1 ? 0 : b.c, bH = b.h == 1 ? 0 : qint64(b.w) * b.c, bC = b.c == 1 ? 0 : 1;
        for (int row = 0; row < out.h; ++row) {
            for (int col = 0; col < out.w; ++col) {
                const float* p = x + row * aH + col * aW;
                const float* q = z + row * bH + col * bW;
                float* o = y + (qint64(row) * out.w + col) * out.c;
                for (int ch = 0; ch < out.c; ++ch) {
                    const float v = add ? p[ch * aC] + q[ch * bC] : p[ch * aC] * q[ch * bC];
                    o[ch] = activate(v, op.activation);
                }
            }
        }
        break;
    }
    case Kind::Relu:
    case Kind::Relu6:
    case Kind::HardSwish:
    case Kind::Logistic:
        for (qint64 p = 0; p < out.count(); ++p) {
            const float v = x[p];
            switch (op.kind) {
            case Kind::Relu:
                y[p] = std::max(v, 0.0f);
                break;
            case Kind::Relu6:
                y[p] = std::clamp(v, 0.0f, 6.0f);
                break;
            case Kind::HardSwish:
                // This is 0 up to -3, the value itself from 3 on, and a curve between: 1 gives 1 *
                // 4 / 6, about 0.67.
                y[p] = v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f;
                break;
            default:
                y[p] = 1.0f / (1.0f + std::exp(-v));
                break;
            }
        }
        break;
    case Kind::AveragePool: {
        const int padH = op.padH, padW = op.padW;
        for (int oy = 0; oy < out.h; ++oy) {
            for (int ox = 0; ox < out.w; ++ox) {
                // The window is clipped to the input. With 4 rows and columns, a 3x3 filter,
                // stride 1 and "same" padding of 1, the first window covers rows 0 to 1 and
                // columns 0 to 1, so its sum is divided by 4 and not by 9.
                const int y0 = std::max(oy * op.strideH - padH, 0);
                const int y1 = std::min(oy * op.strideH - padH + op.filterH, in.h);
                const int x0 = std::max(ox * op.strideW - padW, 0);
                const int x1 = std::min(ox * op.strideW - padW + op.filterW, in.w);
                float* o = y + (qint64(oy) * out.w + ox) * out.c;
                // Only the cells inside the input count, as TensorFlow Lite averages.
                const int cells = std::max((y1 - y0) * (x1 - x0), 1);
                for (int iy = y0; iy < y1; ++iy) {
                    for (int ix = x0; ix < x1; ++ix) {
                        const float* i = x + (qint64(iy) * in.w + ix) * in.c;
                        for (int ch = 0; ch < in.c; ++ch) {
                            o[ch] += i[ch];
                        }
                    }
                }
                for (int ch = 0; ch < out.c; ++ch) {
                    o[ch] = activate(o[ch] / float(cells), op.activation);
                }
            }
        }
        break;
    }
    case Kind::Resize: {
        // Aligned corners map the first and last cells of both sizes onto each other: from 4 to 7
        // cells the scale is 3 / 6 = 0.5 and cell 6 reads position 3. A single output cell would
        // divide by zero that way, so it takes the plain ratio.
        auto scaleOf = [&](int inSize, int outSize) {
            return op.alignCorners && outSize > 1 ? float(inSize - 1) / float(outSize - 1)
                                                  : float(inSize) / float(outSize);
        };
        const float sy = scaleOf(in.h, out.h), sx = scaleOf(in.w, out.w);
        // Half-pixel mode lines up the centres of cells. From 2 to 4 cells the positions are
        // -0.25, 0.25, 0.75 and 1.25; the callers raise the first to 0.
        auto source = [&](int dst, float scale) {
            return op.halfPixel ? (float(dst) + 0.5f) * scale - 0.5f : float(dst) * scale;
        };
        for (int oy = 0; oy < out.h; ++oy) {
            const float fy = std::max(source(oy, sy), 0.0f);
            // At the far edge both rows become the last one, so blending them returns that row
            // whatever the weight is, and nothing is read past the input.
            const int y0 = std::min(int(fy), in.h - 1), y1 = std::min(y0 + 1, in.h - 1);
            const float wy = fy - float(int(fy));
            for (int ox = 0; ox < out.w; ++ox) {
                const float fx = std::max(source(ox, sx), 0.0f);
                const int x0 = std::min(int(fx), in.w - 1), x1 = std::min(x0 + 1, in.w - 1);
                const float wx = fx - float(int(fx));
                const float* a = x + (qint64(y0) * in.w + x0) * in.c;
                const float* b = x + (qint64(y0) * in.w + x1) * in.c;
                const float* c = x + (qint64(y1) * in.w + x0) * in.c;
                const float* d = x + (qint64(y1) * in.w + x1) * in.c;
                float* o = y + (qint64(oy) * out.w + ox) * out.c;
                for (int ch = 0; ch < out.c; ++ch) {
                    // Blends along the columns in the upper and lower rows first, then between the
                    // two rows.
                    const float top = a[ch] + (b[ch] - a[ch]) * wx;
                    const float bottom = c[ch] + (d[ch] - c[ch]) * wx;
                    o[ch] = top + (bottom - top) * wy;
                }
            }
        }
        break;
    }
    }
}

TFLiteModel::TFLiteModel(std::shared_ptr<const Graph> graph) : m_graph(std::move(graph)) {}

std::optional<TFLiteModel> TFLiteModel::fromFile(const QString& path, const QByteArray& expectedSha256,
                                                 QString* error) {
    auto fail = [error](const QString& text) -> std::optional<TFLiteModel> {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("cannot open the model %1: %2").arg(path, file.errorString()));
    }
    // Reading one byte beyond the limit is enough to tell that a file is too large without loading
    // the rest of it.
    const QByteArray data = file.read(kMaxModelBytes + 1);
    if (data.size() > kMaxModelBytes) {
        return fail(QStringLiteral("the model %1 is too large").arg(path));
    }
    // The digest is taken over the very bytes that are parsed below, not over a second read of the
    // file. toHex writes lower case, so the expected digest is lowered to match and may be given
    // in either case.
    const QByteArray actual = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    if (actual != expectedSha256.toLower()) {
        const QString text =
            QStringLiteral("the model %1 has SHA-256 %2, not the expected %3; it is not used")
                .arg(path, QString::fromLatin1(actual), QString::fromLatin1(expectedSha256));
        qCWarning(lcImaging).noquote() << QStringLiteral("TFLiteModel: ") + text;
        return fail(text);
    }
    return fromData(data, error);
}

std::optional<TFLiteModel> TFLiteModel::fromData(const QByteArray& data, QString* error) {
    auto fail = [error](const QString& text) -> std::optional<TFLiteModel> {
        // `error` may be null; the caller then learns only that loading failed.
        if (error) {
            *error = QStringLiteral("unusable model: ") + text;
        }
        return std::nullopt;
    };
    // The first 4 bytes hold the offset of the root table and the next 4 the format's identifier,
    // so anything under 8 bytes cannot be a model.
    if (data.size() < 8 || data.size() > kMaxModelBytes || data.mid(4, 4) != "TFL3") {
        return fail(QStringLiteral("not a TensorFlow Lite file"));
    }
    FlatReader r(data);
    const qint64 model = r.root();
    const auto [codesStart, codeCount] = r.vector(model, 1);
    const auto [graphsStart, graphCount] = r.vector(model, 2);
    const auto [buffersStart, bufferCount] = r.vector(model, 4);
    if (r.failed() || graphCount != 1) {
        return fail(QStringLiteral("expected exactly one graph"));
    }
    struct Code {
        int builtin;
        QByteArray custom;
    };
    std::vector<Code> codes;
    for (qint64 i = 0; i < codeCount; ++i) {
        const qint64 code = r.tableAt(codesStart, i);
        const int deprecated = r.scalar<qint8>(code, 0, 0);
        const int builtin = r.scalar<qint32>(code, 3, 0);
        // The operator code may be in a byte field, in a 32-bit field added for larger codes, or
        // in both. An absent one reads as 0, so the larger of the two is the real code: 3 and 0
        // give 3.
        codes.push_back({std::max(deprecated, builtin), r.bytes(code, 1)});
    }

    auto graph = std::make_shared<Graph>();
    const qint64 subgraph = r.tableAt(graphsStart, 0);
    const auto [tensorsStart, tensorCount] = r.vector(subgraph, 0);
    for (qint64 i = 0; i < tensorCount && !r.failed(); ++i) {
        const qint64 table = r.tableAt(tensorsStart, i);
        Tensor t;
        t.dims = r.ints(table, 0);
        t.type = r.scalar<qint8>(table, 1, kTypeFloat32);
        const quint32 buffer = r.scalar<quint32>(table, 2, 0);
        // Buffer 0 is the format's empty buffer and means the tensor has no stored data. Such a
        // tensor gets no constant and must be made by an operator or be the graph's input.
        if (buffer != 0 && qint64(buffer) < bufferCount) {
            const QByteArray bytes = r.bytes(r.tableAt(buffersStart, buffer), 0);
            const qint64 n = elementCount(t.dims);
            if (!bytes.isEmpty()) {
                // The exact size match matters later, as the kernels trust a constant to hold as
                // many values as its dimensions say.
                if (t.type == kTypeFloat32 && n >= 0 && bytes.size() == n * 4) {
                    auto values = std::make_shared<std::vector<float>>(size_t(n));
                    std::memcpy(values->data(), bytes.constData(), size_t(bytes.size()));
                    t.constant = values;
                } else if (t.type == kTypeFloat16 && n >= 0 && bytes.size() == n * 2) {
                    // Half floats are widened to 32 bits here, once, so that the kernels deal with
                    // a single number type. The Dequantize operators that models put after such
                    // weights then have nothing left to compute.
                    cv::Mat half(1, int(n), CV_16F);
                    std::memcpy(half.data, bytes.constData(), size_t(bytes.size()));
                    cv::Mat full;
                    half.convertTo(full, CV_32F);
                    t.constant =
                        std::make_shared<std::vector<float>>(full.ptr<float>(), full.ptr<float>() + n);
                } else if (t.type != kTypeInt32) {
                    return fail(QStringLiteral("tensor %1 has data of an unsupported type or size").arg(i));
                }
            }
        }
        graph->tensors.push_back(std::move(t));
    }
    const std::vector<int> inputs = r.ints(subgraph, 1);
    const std::vector<int> outputs = r.ints(subgraph, 2);
    if (r.failed() || inputs.size() != 1 || outputs.size() != 1) {
        return fail(QStringLiteral("expected one input and one output"));
    }
    const auto tensorCountInt = qint64(graph->tensors.size());
    // The number of tensors is fixed from here on, so this captured count stays right and
    // references into the tensor list remain valid through the operator loop.
    auto validIndex = [tensorCountInt](int index) {
        return index >= 0 && index < tensorCountInt;
    };
    if (!validIndex(inputs[0]) || !validIndex(outputs[0])) {
        return fail(QStringLiteral("input or output out of range"));
    }
    graph->input = inputs[0];
    graph->output = outputs[0];
    if (!setActivationShape(graph->tensors[size_t(graph->input)]) ||
        graph->tensors[size_t(graph->input)].constant) {
        return fail(QStringLiteral("unsupported input shape"));
    }

    const auto [opsStart, opCount] = r.vector(subgraph, 3);
    // Marks the tensors that have a value by this point of the operator list. It proves that the
    // stored order can be run from front to back, so run needs no sorting.
    std::vector<bool> produced(graph->tensors.size(), false);
    produced[size_t(graph->input)] = true;
    for (qint64 i = 0; i < opCount && !r.failed(); ++i) {
        const qint64 table = r.tableAt(opsStart, i);
        const quint32 codeIndex = r.scalar<quint32>(table, 0, 0);
        if (qint64(codeIndex) >= qint64(codes.size())) {
            return fail(QStringLiteral("operator %1 names no operator code").arg(i));
        }
        const Code& code = codes[codeIndex];
        std::vector<int> opInputs = r.ints(table, 1);
        const std::vector<int> opOutputs = r.ints(table, 2);
        // An index of -1 stands for an optional input left out. Dropping it makes a convolution
        // without bias come up short of three inputs, and it is refused below.
        opInputs.erase(std::remove(opInputs.begin(), opInputs.end(), -1), opInputs.end());
        if (opInputs.empty() || opOutputs.size() != 1 ||
            !std::all_of(opInputs.begin(), opInputs.end(), validIndex) || !validIndex(opOutputs[0])) {
            return fail(QStringLiteral("operator %1 has bad tensors").arg(i));
        }
        Tensor& outTensor = graph->tensors[size_t(opOutputs[0])];
        if (code.builtin == kOpDequantize) {
            // Half-precision weights: the constant was widened when it was read.
            const Tensor& source = graph->tensors[size_t(opInputs[0])];
            if (!source.constant || elementCount(outTensor.dims) != elementCount(source.dims)) {
                return fail(QStringLiteral("operator %1 dequantizes a non-constant").arg(i));
            }
            // Only the pointer is shared and no operator is added, so dequantizing costs nothing
            // in a run.
            outTensor.constant = source.constant;
            continue;
        }
        Op op;
        op.inputs = opInputs;
        op.output = opOutputs[0];
        bool ok = true;
        // May be -1; the cases that cannot do without options check for it before reading.
        const qint64 options = r.subtable(table, 4);
        switch (code.builtin) {
        case kOpConv:
        case kOpDepthwiseConv: {
            const bool depthwise = code.builtin == kOpDepthwiseConv;
            op.kind = depthwise ? Kind::Depthwise : Kind::Conv;
            if (options < 0 || opInputs.size() != 3) {
                return fail(QStringLiteral("convolution %1 lacks options or bias").arg(i));
            }
            op.same = builtinPaddingIsSame(r.scalar<qint8>(options, 0, kPaddingSame), &ok);
            // A missing stride reads as 0, which validate refuses.
            op.strideW = r.scalar<qint32>(options, 1, 0);
            op.strideH = r.scalar<qint32>(options, 2, 0);
            if (depthwise) {
                op.depthMultiplier = r.scalar<qint32>(options, 3, 1);
            }
            // Depthwise options have the depth multiplier at field 3, which moves the activation
            // and both dilations one field further than in plain convolution options.
            op.activation = activationFrom(r.scalar<qint8>(options, depthwise ? 4 : 3, 0), &ok);
            op.dilationW = r.scalar<qint32>(options, depthwise ? 5 : 4, 1);
            op.dilationH = r.scalar<qint32>(options, depthwise ? 6 : 5, 1);
            break;
        }
        case kOpAdd:
        case kOpMul:
            op.kind = code.builtin == kOpAdd ? Kind::Add : Kind::Mul;
            if (opInputs.size() != 2) {
                return fail(QStringLiteral("operator %1 needs two operands").arg(i));
            }
            // Without options there is no fused activation, and code 0 says just that.
            op.activation = activationFrom(options < 0 ? 0 : r.scalar<qint8>(options, 0, 0), &ok);
            break;
        case kOpRelu:
            op.kind = Kind::Relu;
            break;
        case kOpRelu6:
            op.kind = Kind::Relu6;
            break;
        case kOpHardSwish:
            op.kind = Kind::HardSwish;
            break;
        case kOpLogistic:
            op.kind = Kind::Logistic;
            break;
        case kOpAveragePool:
            op.kind = Kind::AveragePool;
            if (options < 0) {
                return fail(QStringLiteral("pooling %1 lacks options").arg(i));
            }
            op.same = builtinPaddingIsSame(r.scalar<qint8>(options, 0, kPaddingSame), &ok);
            op.strideW = r.scalar<qint32>(options, 1, 0);
            op.strideH = r.scalar<qint32>(options, 2, 0);
            op.filterW = r.scalar<qint32>(options, 3, 0);
            op.filterH = r.scalar<qint32>(options, 4, 0);
            op.activation = activationFrom(r.scalar<qint8>(options, 5, 0), &ok);
            break;
        case kOpResizeBilinear:
            op.kind = Kind::Resize;
            op.inputs.resize(1); // the size operand repeats the output's declared shape
            if (options >= 0) {
                op.alignCorners = r.scalar<quint8>(options, 2, 0) != 0;
                op.halfPixel = r.scalar<quint8>(options, 3, 0) != 0;
            }
            break;
        case kOpCustom: {
            const QByteArray params = r.bytes(table, 5);
            // The three options take 4 bytes each, hence the 12. The strides are not checked here;
            // validate does that.
            if (code.custom != kTransposeConvBias || params.size() < 12 || opInputs.size() != 3) {
                return fail(
                    QStringLiteral("unsupported custom operator %1").arg(QString::fromUtf8(code.custom)));
            }
            qint32 fields[3];
            std::memcpy(fields, params.constData(), sizeof(fields));
            op.kind = Kind::TransposeConv;
            if (fields[0] != kCustomPaddingSame && fields[0] != kCustomPaddingValid) {
                return fail(QStringLiteral("operator %1 has an unknown padding").arg(i));
            }
            op.same = fields[0] == kCustomPaddingSame;
            op.strideW = fields[1];
            op.strideH = fields[2];
            break;
        }
        default:
            return fail(QStringLiteral("unsupported operator %1").arg(code.builtin));
        }
        if (!ok) {
            return fail(QStringLiteral("operator %1 has an unsupported activation or padding").arg(i));
        }
        if (produced[size_t(op.output)] || graph->tensors[size_t(op.output)].constant) {
            // Each tensor is written once; rewriting one (or an operator's own input) is refused.
            return fail(QStringLiteral("operator %1 writes a tensor that already exists").arg(i));
        }
        // The operands must be checked before validate and before execute, which would otherwise
        // take an empty buffer for real values.
        for (int index : op.inputs) {
            if (!produced[size_t(index)] && !graph->tensors[size_t(index)].constant) {
                return fail(QStringLiteral("operator %1 reads a tensor before it is made").arg(i));
            }
        }
        QString why;
        // Has to come before validate, which compares against the output's `h`, `w` and `c`.
        if (!setActivationShape(graph->tensors[size_t(op.output)])) {
            return fail(QStringLiteral("operator %1 has an unsupported output shape").arg(i));
        }
        if (!graph->validate(op, &why)) {
            return fail(QStringLiteral("operator %1: %2").arg(i).arg(why));
        }
        if (op.kind == Kind::Conv) {
            const Tensor& weights = graph->tensors[size_t(op.inputs[1])];
            const size_t oc = size_t(weights.dims[0]);
            // Here a tap is one weight of a filter, kernel position and input channel together.
            // The division and the reads below rely on validate having confirmed the weights'
            // shape.
            const size_t taps = weights.constant->size() / oc;
            op.filtersByInput.resize(weights.constant->size());
            for (size_t o = 0; o < oc; ++o) {
                for (size_t t = 0; t < taps; ++t) {
                    // Swaps the two dimensions. With 2 outputs of 3 weights each, output 1's first
                    // weight moves from position 3 to position 1, next to output 0's first weight.
                    // The tensor's constant keeps the stored order.
                    op.filtersByInput[t * oc + o] = (*weights.constant)[o * taps + t];
                }
            }
        }
        graph->lastUse.resize(graph->tensors.size(), -1);
        for (int index : op.inputs) {
            // The index is the place in `ops`, not in the file, because Dequantize operators take
            // up no place. Later readers overwrite earlier ones, so the last one remains; tensors
            // nobody reads keep -1.
            graph->lastUse[size_t(index)] = int(graph->ops.size());
        }
        produced[size_t(op.output)] = true;
        graph->ops.push_back(std::move(op));
    }
    if (r.failed()) {
        return fail(QStringLiteral("damaged file"));
    }
    // The input counts as produced from the start, so a graph that returns its input unchanged
    // needs the second test. Past this point run can count on finding the result in a buffer an
    // operator has filled.
    if (!produced[size_t(graph->output)] || graph->output == graph->input) {
        return fail(QStringLiteral("the output is never computed"));
    }
    return TFLiteModel(std::move(graph));
}

// Rows, columns and channels, the shape run demands of its input.
cv::Vec3i TFLiteModel::inputShape() const {
    const Tensor& t = m_graph->tensors[size_t(m_graph->input)];
    return {t.h, t.w, t.c};
}

cv::Vec3i TFLiteModel::outputShape() const {
    const Tensor& t = m_graph->tensors[size_t(m_graph->output)];
    return {t.h, t.w, t.c};
}

std::optional<cv::Mat> TFLiteModel::run(const cv::Mat& input) const {
    const Tensor& in = m_graph->tensors[size_t(m_graph->input)];
    // The values are copied below as one flat range, so a matrix with gaps between its rows, such
    // as a view into a larger one, is refused along with a wrong size or type.
    if (input.rows != in.h || input.cols != in.w || input.type() != CV_32FC(in.c) || !input.isContinuous()) {
        return std::nullopt;
    }
    // Activation buffers are recycled within a run and kept per thread between runs: touching fresh
    // memory costs more than the arithmetic of a network this small.
    thread_local std::vector<std::vector<float>> spare;
    // Takes the first spare buffer that is large enough, or else any spare one, which assign then
    // enlarges. With none left it returns an empty buffer. Spares belong to the thread, so runs on
    // different threads never share them, and they stay allocated until the thread ends.
    auto takeSpare = [](qint64 count) {
        std::vector<float> buffer;
        auto fit = std::find_if(spare.begin(), spare.end(), [count](const std::vector<float>& b) {
            return qint64(b.capacity()) >= count;
        });
        if (fit == spare.end() && !spare.empty()) {
            fit = spare.begin();
        }
        if (fit != spare.end()) {
            buffer = std::move(*fit);
            spare.erase(fit);
        }
        return buffer;
    };
    std::vector<std::vector<float>> values(m_graph->tensors.size());
    values[size_t(m_graph->input)] = takeSpare(in.count());
    // The input is copied into a buffer of our own, so that it can be recycled after its last use
    // like any other without touching the caller's matrix.
    values[size_t(m_graph->input)].assign(input.ptr<float>(), input.ptr<float>() + in.count());
    for (size_t index = 0; index < m_graph->ops.size(); ++index) {
        const Op& op = m_graph->ops[index];
        // The output's buffer is taken before the inputs are released, so an operator never writes
        // over what it is still reading.
        values[size_t(op.output)] = takeSpare(m_graph->tensors[size_t(op.output)].count());
        m_graph->execute(op, values);
        for (int used : op.inputs) {
            std::vector<float>& buffer = values[size_t(used)];
            // The output is held back because it is still to be copied at the end. The test for
            // empty skips constants, which have no buffer here, and an operand listed twice, as in
            // adding a tensor to itself, whose buffer has already gone the first time.
            if (m_graph->lastUse[size_t(used)] == int(index) && used != m_graph->output && !buffer.empty()) {
                spare.push_back(std::move(buffer));
                // A moved-from vector need not be empty by the standard, so it is emptied
                // explicitly for the test above.
                buffer = {};
            }
        }
    }
    const Tensor& out = m_graph->tensors[size_t(m_graph->output)];
    cv::Mat result(out.h, out.w, CV_32FC(out.c));
    // The result gets memory of its own, so the buffer can go back to the spares while the caller
    // keeps the matrix.
    std::memcpy(result.data, values[size_t(m_graph->output)].data(), sizeof(float) * size_t(out.count()));
    spare.push_back(std::move(values[size_t(m_graph->output)]));
    return result;
}

} // namespace Snapwell
