#include "Omberly/BoothSettingsChange.h"

#include <QJsonDocument>

namespace Omberly {

namespace {

using PrinterChoice = BoothSettingsChange::PrinterChoice;
using SecretChange = BoothSettingsChange::SecretChange;
using EmailChange = BoothSettingsChange::EmailChange;

// In the order of the alternatives of each `Case`.
constexpr std::array<std::string_view, 2> kPrinterChoiceCases{"none", "printer"};
constexpr std::array<std::string_view, 2> kSecretChangeCases{"set", "remove"};
static_assert(kPrinterChoiceCases.size() == std::variant_size_v<PrinterChoice::Case>);
static_assert(kSecretChangeCases.size() == std::variant_size_v<SecretChange::Case>);

// Shown where a key would be, in debug output.
const QString kHiddenKey = QStringLiteral("<hidden>");

template <size_t N>
QStringList toStringList(const std::array<std::string_view, N>& names) {
    QStringList list;
    for (std::string_view name : names) {
        list.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    return list;
}

// A change applies what it names, so a text this booth doesn't know (say, from a newer console) must
// not become the first case and be applied: it reads as absent. A non-string still fails.
template <class E>
std::optional<E> knownCaseOrAbsent(const JSONValue& in, QStringView key) {
    const std::optional<QString> text = in.optional<QString>(key);
    return text ? fromRaw<E>(*text) : std::nullopt;
}

} // namespace

const QStringList& PrinterChoice::caseNames() {
    static const QStringList names = toStringList(kPrinterChoiceCases);
    return names;
}

QString PrinterChoice::caseName() const {
    return caseNames().at(static_cast<qsizetype>(value.index()));
}

const QStringList& SecretChange::caseNames() {
    static const QStringList names = toStringList(kSecretChangeCases);
    return names;
}

QString SecretChange::caseName() const {
    return caseNames().at(static_cast<qsizetype>(value.index()));
}

QDebug operator<<(QDebug debug, const SecretChange& change) {
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "SecretChange::" << change.caseName();
    if (change.is<SecretChange::Set>()) {
        debug << '(' << kHiddenKey << ')';
    }
    return debug;
}

QDebug operator<<(QDebug debug, const BoothSettingsChange& change) {
    QJsonObject json = JSONCoder<BoothSettingsChange>::encode(change).toObject();
    if (change.emailKey && change.emailKey->is<SecretChange::Set>()) {
        json.insert(QStringLiteral("emailKey"),
                    encodeEnumCase(QStringLiteral("set"), {{QStringLiteral("_0"), kHiddenKey}}));
    }
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "BoothSettingsChange("
                              << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) << ')';
    return debug;
}

QJsonValue JSONCoder<PrinterChoice>::encode(const PrinterChoice& choice) {
    QJsonObject payload;
    if (const auto* printer = choice.as<PrinterChoice::Printer>()) {
        JSONObjectWriter out;
        out.put(QStringLiteral("id"), printer->id);
        payload = out.take();
    }
    return encodeEnumCase(choice.caseName(), payload);
}

PrinterChoice JSONCoder<PrinterChoice>::decode(const JSONValue& in) {
    const EnumCase found = decodeEnumCase(in, PrinterChoice::caseNames(), "PrinterChoice");
    if (found.name == u"printer") {
        return PrinterChoice::Printer{.id = found.value.required<QString>(u"id")};
    }
    return PrinterChoice::None{};
}

QJsonValue JSONCoder<SecretChange>::encode(const SecretChange& change) {
    QJsonObject payload;
    if (const auto* set = change.as<SecretChange::Set>()) {
        JSONObjectWriter out;
        out.put(QStringLiteral("_0"), set->key);
        payload = out.take();
    }
    return encodeEnumCase(change.caseName(), payload);
}

SecretChange JSONCoder<SecretChange>::decode(const JSONValue& in) {
    const EnumCase found = decodeEnumCase(in, SecretChange::caseNames(), "SecretChange");
    if (found.name == u"set") {
        return SecretChange::Set{.key = found.value.required<QString>(u"_0")};
    }
    return SecretChange::Remove{};
}

QJsonValue JSONCoder<EmailChange>::encode(const EmailChange& email) {
    JSONObjectWriter out;
    out.put(QStringLiteral("provider"), email.provider);
    out.put(QStringLiteral("fromAddress"), email.fromAddress);
    out.put(QStringLiteral("fromName"), email.fromName);
    out.put(QStringLiteral("subject"), email.subject);
    out.put(QStringLiteral("body"), email.body);
    return out.take();
}

EmailChange JSONCoder<EmailChange>::decode(const JSONValue& in) {
    in.object("EmailChange");
    return {
        .provider = in.required<QString>(u"provider"),
        .fromAddress = in.required<QString>(u"fromAddress"),
        .fromName = in.required<QString>(u"fromName"),
        .subject = in.required<QString>(u"subject"),
        .body = in.required<QString>(u"body"),
    };
}

QJsonValue JSONCoder<BoothSettingsChange>::encode(const BoothSettingsChange& change) {
    JSONObjectWriter out;
    out.put(QStringLiteral("countdown"), change.countdown);
    out.put(QStringLiteral("copies"), change.copies);
    out.put(QStringLiteral("idleTimeoutSeconds"), change.idleTimeoutSeconds);
    out.put(QStringLiteral("filtersEnabled"), change.filtersEnabled);
    out.put(QStringLiteral("printMode"), change.printMode);
    out.put(QStringLiteral("shareEnabled"), change.shareEnabled);
    out.put(QStringLiteral("autoGif"), change.autoGif);
    out.put(QStringLiteral("saveToPhotos"), change.saveToPhotos);
    out.put(QStringLiteral("retakeEachPhoto"), change.retakeEachPhoto);
    out.put(QStringLiteral("skinSmoothing"), change.skinSmoothing);
    out.put(QStringLiteral("printer"), change.printer);
    out.put(QStringLiteral("camera"), change.camera);
    out.put(QStringLiteral("deleteAfterDownload"), change.deleteAfterDownload);
    out.put(QStringLiteral("email"), change.email);
    out.put(QStringLiteral("emailKey"), change.emailKey);
    return out.take();
}

BoothSettingsChange JSONCoder<BoothSettingsChange>::decode(const JSONValue& in) {
    in.object("BoothSettingsChange");
    return {
        .countdown = in.optional<qint64>(u"countdown"),
        .copies = in.optional<qint64>(u"copies"),
        .idleTimeoutSeconds = in.optional<qint64>(u"idleTimeoutSeconds"),
        .filtersEnabled = in.optional<bool>(u"filtersEnabled"),
        .printMode = knownCaseOrAbsent<PrintMode>(in, u"printMode"),
        .shareEnabled = in.optional<bool>(u"shareEnabled"),
        .autoGif = in.optional<bool>(u"autoGif"),
        .saveToPhotos = in.optional<bool>(u"saveToPhotos"),
        .retakeEachPhoto = in.optional<bool>(u"retakeEachPhoto"),
        .skinSmoothing = knownCaseOrAbsent<SkinSmoothing>(in, u"skinSmoothing"),
        .printer = in.optional<PrinterChoice>(u"printer"),
        .camera = in.optional<QString>(u"camera"),
        .deleteAfterDownload = in.optional<bool>(u"deleteAfterDownload"),
        .email = in.optional<EmailChange>(u"email"),
        .emailKey = in.optional<SecretChange>(u"emailKey"),
    };
}

} // namespace Omberly
