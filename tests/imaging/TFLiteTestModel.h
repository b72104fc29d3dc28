#pragma once

#include <QByteArray>

#include <cstring>
#include <memory>
#include <variant>
#include <vector>

// Writes tiny TensorFlow Lite files for the tests, with only the fields the runner reads. The
// FlatBuffers are laid out front to back: every reference points forwards and each table's vtable sits
// just before it, as the format allows.
namespace TFLiteTestModel {

struct Object;
using Ref = std::shared_ptr<const Object>;
// A table field: absent, an inline scalar (its little-endian bytes), or a reference to another object.
using Field = std::variant<std::monostate, QByteArray, Ref>;

struct Object {
    enum class Kind { Table, Tables, Scalars } kind = Kind::Table;
    std::vector<Field> fields; // a table's fields by index
    std::vector<Ref> tables;   // the elements of a vector of tables
    QByteArray scalars;        // the elements of a vector of scalars...
    quint32 count = 0;         // ...and how many there are
};

template <typename T>
QByteArray scalar(T value) {
    QByteArray bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

inline Ref table(std::vector<Field> fields) {
    return std::make_shared<const Object>(Object{Object::Kind::Table, std::move(fields), {}, {}, 0});
}

inline Ref tables(std::vector<Ref> elements) {
    return std::make_shared<const Object>(Object{Object::Kind::Tables, {}, std::move(elements), {}, 0});
}

inline Ref byteVector(const QByteArray& data) {
    return std::make_shared<const Object>(Object{Object::Kind::Scalars, {}, {}, data, quint32(data.size())});
}

template <typename T>
Ref array(const std::vector<T>& values) {
    QByteArray data;
    for (T v : values) {
        data += scalar(v);
    }
    return std::make_shared<const Object>(
        Object{Object::Kind::Scalars, {}, {}, data, quint32(values.size())});
}

inline void patch(QByteArray& out, qint64 at, quint32 value) {
    std::memcpy(out.data() + at, &value, sizeof(value));
}

// Appends `object` (and everything it references) to `out`; returns where a reference must point.
inline qint64 write(QByteArray& out, const Ref& object) {
    switch (object->kind) {
    case Object::Kind::Table: {
        const std::vector<Field>& fields = object->fields;
        std::vector<quint16> offsets;
        quint16 inlineSize = 4;
        for (const Field& f : fields) {
            const qsizetype size = std::holds_alternative<QByteArray>(f) ? std::get<QByteArray>(f).size()
                                   : std::holds_alternative<Ref>(f)      ? 4
                                                                         : 0;
            offsets.push_back(size == 0 ? 0 : inlineSize);
            inlineSize = quint16(inlineSize + size);
        }
        const quint16 vtableSize = quint16(4 + 2 * offsets.size());
        out += scalar(vtableSize);
        out += scalar(inlineSize);
        for (quint16 o : offsets) {
            out += scalar(o);
        }
        const qint64 start = out.size();
        out += scalar(qint32(vtableSize));
        std::vector<std::pair<qint64, Ref>> references;
        for (const Field& f : fields) {
            if (const auto* inline_ = std::get_if<QByteArray>(&f)) {
                out += *inline_;
            } else if (const auto* ref = std::get_if<Ref>(&f)) {
                references.emplace_back(out.size(), *ref);
                out += scalar(quint32(0));
            }
        }
        for (const auto& [at, ref] : references) {
            patch(out, at, quint32(write(out, ref) - at));
        }
        return start;
    }
    case Object::Kind::Tables: {
        const qint64 start = out.size();
        out += scalar(quint32(object->tables.size()));
        const qint64 first = out.size();
        out += QByteArray(qsizetype(4 * object->tables.size()), '\0');
        for (size_t i = 0; i < object->tables.size(); ++i) {
            const qint64 at = first + 4 * qint64(i);
            patch(out, at, quint32(write(out, object->tables[i]) - at));
        }
        return start;
    }
    case Object::Kind::Scalars: {
        const qint64 start = out.size();
        out += scalar(object->count);
        out += object->scalars;
        return start;
    }
    }
    return 0;
}

// Operator codes of the schema the tests use.
constexpr int kAdd = 0;
constexpr int kAveragePool = 1;
constexpr int kConv = 3;
constexpr int kDepthwiseConv = 4;
constexpr int kRelu = 19;
constexpr int kCustom = 32;

struct Tensor {
    std::vector<int> shape;
    std::vector<float> data = {}; // a constant when not empty
};

struct Operator {
    int code = kRelu;
    std::vector<int> inputs;
    std::vector<int> outputs;
    Ref options = {};
    QByteArray custom = {};     // the custom operator's name...
    QByteArray parameters = {}; // ...and its raw options
};

// One graph with a single input and output. Weights are float32.
struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    int input = 0;
    int output = 0;

    QByteArray encode() const {
        std::vector<Ref> buffers{table({})};
        std::vector<Ref> tensorTables;
        for (const Tensor& t : tensors) {
            Field buffer;
            if (!t.data.empty()) {
                buffer = scalar(quint32(buffers.size()));
                QByteArray data(qsizetype(4 * t.data.size()), '\0');
                std::memcpy(data.data(), t.data.data(), size_t(data.size()));
                buffers.push_back(table({byteVector(data)}));
            }
            tensorTables.push_back(table({array(t.shape), scalar(qint8(0)), buffer}));
        }
        std::vector<Ref> codes;
        std::vector<Ref> operatorTables;
        for (const Operator& op : operators) {
            const Field name = op.custom.isEmpty() ? Field() : Field(byteVector(op.custom));
            codes.push_back(table({{}, name, {}, scalar(qint32(op.code))}));
            const Field options = op.options ? Field(op.options) : Field();
            const Field parameters = op.parameters.isEmpty() ? Field() : Field(byteVector(op.parameters));
            operatorTables.push_back(table({scalar(quint32(codes.size() - 1)),
                                            array(op.inputs),
                                            array(op.outputs),
                                            {},
                                            options,
                                            parameters}));
        }
        const Ref graph = table({tables(tensorTables), array(std::vector<int>{input}),
                                 array(std::vector<int>{output}), tables(operatorTables)});
        const Ref model = table({scalar(quint32(3)), tables(codes), tables({graph}), {}, tables(buffers)});
        QByteArray out(8, '\0');
        out.replace(4, 4, "TFL3");
        patch(out, 0, quint32(write(out, model)));
        return out;
    }
};

} // namespace TFLiteTestModel
