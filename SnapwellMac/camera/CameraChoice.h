/*
 * A value type that holds exactly one of three alternatives in a variant, built through the
 * factories and read back through is<>() and as<>(). Equality covers the alternative and its
 * fields, so the same id under a new name counts as a different choice.
 */
#pragma once

#include <QString>

#include <variant>

namespace Snapwell {

// The operator's choice of camera: automatic, one USB body, or one video device.
struct CameraChoice {
    struct Automatic {
        friend bool operator==(const Automatic&, const Automatic&) = default;
    };
    struct Tethered {
        QString id;
        QString name;
        friend bool operator==(const Tethered&, const Tethered&) = default;
    };
    struct Video {
        QString id;
        QString name;
        friend bool operator==(const Video&, const Video&) = default;
    };

    std::variant<Automatic, Tethered, Video> value = Automatic{};

    static CameraChoice automatic() { return {Automatic{}}; }
    static CameraChoice tethered(QString id, QString name) {
        return {Tethered{std::move(id), std::move(name)}};
    }
    static CameraChoice video(QString id, QString name) { return {Video{std::move(id), std::move(name)}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const {
        // Null when another alternative is held; otherwise it points into this object and must not
        // outlive it or a reassignment.
        return std::get_if<Case>(&value);
    }
    friend bool operator==(const CameraChoice&, const CameraChoice&) = default;
};

} // namespace Snapwell
