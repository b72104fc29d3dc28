/*
 * Turns the booth-wide settings into a JSON object and back, with an encode and decode pair for
 * each nested record. The outer pair reaches the nested ones through `printing`, `camera` and
 * `email`, and the printer and camera records reach Option through their lists. Writer and reader
 * share nothing but the key texts, so a key must be spelled alike on both sides. Keys read with
 * `optional` are those whose struct member is a std::optional; the others must be present.
 */
#include "Omberly/BoothSettings.h"

namespace Omberly {

QJsonValue JSONCoder<BoothSettings::Option>::encode(const BoothSettings::Option& option) {
    // The members collect in `out` and leave it through take(), so each put has to come before
    // that call.
    JSONObjectWriter out;
    out.put(QStringLiteral("id"), option.id);
    out.put(QStringLiteral("name"), option.name);
    return out.take();
}

BoothSettings::Option JSONCoder<BoothSettings::Option>::decode(const JSONValue& in) {
    in.object("BoothSettings.Option");
    // Designators must follow the order in which the struct declares its members, or this doesn't
    // compile. A member dropped from the list would still compile and silently keep its default.
    return {
        .id = in.required<QString>(u"id"),
        .name = in.required<QString>(u"name"),
    };
}

QJsonValue JSONCoder<BoothSettings::PrinterSettings>::encode(const BoothSettings::PrinterSettings& printing) {
    JSONObjectWriter out;
    out.put(QStringLiteral("printers"), printing.printers);
    out.put(QStringLiteral("selected"), printing.selected);
    out.put(QStringLiteral("detected"), printing.detected);
    return out.take();
}

BoothSettings::PrinterSettings JSONCoder<BoothSettings::PrinterSettings>::decode(const JSONValue& in) {
    in.object("BoothSettings.PrinterSettings");
    // A booth that prints to the system's default printer has no `selected`, and the read still
    // succeeds with that member empty. `printers` and `detected` have no such meaning when
    // missing, so they are required.
    return {
        .printers = in.required<QList<BoothSettings::Option>>(u"printers"),
        .selected = in.optional<QString>(u"selected"),
        .detected = in.required<bool>(u"detected"),
    };
}

QJsonValue JSONCoder<BoothSettings::CameraSettings>::encode(const BoothSettings::CameraSettings& camera) {
    JSONObjectWriter out;
    out.put(QStringLiteral("choices"), camera.choices);
    out.put(QStringLiteral("selected"), camera.selected);
    out.put(QStringLiteral("takingPhotos"), camera.takingPhotos);
    out.put(QStringLiteral("note"), camera.note);
    out.put(QStringLiteral("deleteAfterDownload"), camera.deleteAfterDownload);
    return out.take();
}

BoothSettings::CameraSettings JSONCoder<BoothSettings::CameraSettings>::decode(const JSONValue& in) {
    in.object("BoothSettings.CameraSettings");
    // Unlike the printer record, `selected` is required here: a camera record names the choice in
    // force. A booth without a camera choice leaves out the whole record instead.
    return {
        .choices = in.required<QList<BoothSettings::Option>>(u"choices"),
        .selected = in.required<QString>(u"selected"),
        .takingPhotos = in.optional<QString>(u"takingPhotos"),
        .note = in.optional<QString>(u"note"),
        .deleteAfterDownload = in.required<bool>(u"deleteAfterDownload"),
    };
}

QJsonValue JSONCoder<BoothSettings::EmailSettings>::encode(const BoothSettings::EmailSettings& email) {
    JSONObjectWriter out;
    out.put(QStringLiteral("provider"), email.provider);
    out.put(QStringLiteral("fromAddress"), email.fromAddress);
    out.put(QStringLiteral("fromName"), email.fromName);
    out.put(QStringLiteral("subject"), email.subject);
    out.put(QStringLiteral("body"), email.body);
    // Only the flag is written, so a console can show that a key is stored without receiving it.
    out.put(QStringLiteral("hasKey"), email.hasKey);
    out.put(QStringLiteral("ready"), email.ready);
    out.put(QStringLiteral("queued"), email.queued);
    out.put(QStringLiteral("lastError"), email.lastError);
    return out.take();
}

BoothSettings::EmailSettings JSONCoder<BoothSettings::EmailSettings>::decode(const JSONValue& in) {
    in.object("BoothSettings.EmailSettings");
    // Only `lastError` may be missing. An empty outbox has to be sent as `queued` 0, since leaving
    // the key out is a failure and not a zero.
    return {
        .provider = in.required<QString>(u"provider"),
        .fromAddress = in.required<QString>(u"fromAddress"),
        .fromName = in.required<QString>(u"fromName"),
        .subject = in.required<QString>(u"subject"),
        .body = in.required<QString>(u"body"),
        .hasKey = in.required<bool>(u"hasKey"),
        .ready = in.required<bool>(u"ready"),
        .queued = in.required<qint64>(u"queued"),
        .lastError = in.optional<QString>(u"lastError"),
    };
}

// The three nested records are written by their own coders above, so a change to one of them needs
// no change here. `camera` is passed on as an optional, which decode accepts as absent.
QJsonValue JSONCoder<BoothSettings>::encode(const BoothSettings& settings) {
    JSONObjectWriter out;
    out.put(QStringLiteral("countdown"), settings.countdown);
    out.put(QStringLiteral("copies"), settings.copies);
    out.put(QStringLiteral("idleTimeoutSeconds"), settings.idleTimeoutSeconds);
    out.put(QStringLiteral("filtersEnabled"), settings.filtersEnabled);
    out.put(QStringLiteral("printMode"), settings.printMode);
    out.put(QStringLiteral("shareEnabled"), settings.shareEnabled);
    out.put(QStringLiteral("autoGif"), settings.autoGif);
    out.put(QStringLiteral("saveToPhotos"), settings.saveToPhotos);
    out.put(QStringLiteral("retakeEachPhoto"), settings.retakeEachPhoto);
    out.put(QStringLiteral("skinSmoothing"), settings.skinSmoothing);
    out.put(QStringLiteral("photosAccess"), settings.photosAccess);
    out.put(QStringLiteral("printing"), settings.printing);
    out.put(QStringLiteral("camera"), settings.camera);
    out.put(QStringLiteral("email"), settings.email);
    return out.take();
}

// If both `copies` and `email` are missing, the failure names `copies`, because `email` is read
// last. `printMode` must be present although an unknown text for it is tolerated, while
// `skinSmoothing` may be missing altogether.
BoothSettings JSONCoder<BoothSettings>::decode(const JSONValue& in) {
    in.object("BoothSettings");
    // Designated initialisers run in order, so the first failing key is the first in field order.
    return {
        .countdown = in.required<qint64>(u"countdown"),
        .copies = in.required<qint64>(u"copies"),
        .idleTimeoutSeconds = in.required<qint64>(u"idleTimeoutSeconds"),
        .filtersEnabled = in.required<bool>(u"filtersEnabled"),
        .printMode = in.required<PrintMode>(u"printMode"),
        .shareEnabled = in.required<bool>(u"shareEnabled"),
        .autoGif = in.required<bool>(u"autoGif"),
        .saveToPhotos = in.required<bool>(u"saveToPhotos"),
        .retakeEachPhoto = in.optional<bool>(u"retakeEachPhoto"),
        .skinSmoothing = in.optional<SkinSmoothing>(u"skinSmoothing"),
        .photosAccess = in.optional<QString>(u"photosAccess"),
        .printing = in.required<BoothSettings::PrinterSettings>(u"printing"),
        .camera = in.optional<BoothSettings::CameraSettings>(u"camera"),
        .email = in.required<BoothSettings::EmailSettings>(u"email"),
    };
}

} // namespace Omberly
