#include "Omberly/EventBranding.h"

#include "Omberly/Hashing.h"

namespace Omberly {

namespace {

// Visits every field with its member name, in declaration order; coding and hashing share it.
template <class Branding, class Visit>
void forEachField(Branding& b, Visit&& visit) {
    visit(QStringLiteral("title"), b.title);
    visit(QStringLiteral("subtitle"), b.subtitle);
    visit(QStringLiteral("accentHex"), b.accentHex);
    visit(QStringLiteral("backgroundHex"), b.backgroundHex);
    visit(QStringLiteral("logoFile"), b.logoFile);
    visit(QStringLiteral("backdropFile"), b.backdropFile);
    visit(QStringLiteral("startImageFile"), b.startImageFile);
    visit(QStringLiteral("startButtonText"), b.startButtonText);
}

} // namespace

size_t qHash(const EventBranding& branding, size_t seed) {
    forEachField(branding,
                 [&](const QString&, const auto& field) { seed = hashCombine(seed, hashValue(field)); });
    return seed;
}

QJsonValue JSONCoder<EventBranding>::encode(const EventBranding& branding) {
    JSONObjectWriter out;
    forEachField(branding, [&](const QString& key, const auto& field) { out.put(key, field); });
    return out.take();
}

EventBranding JSONCoder<EventBranding>::decode(const JSONValue& in) {
    in.object();
    EventBranding branding;
    forEachField(branding, [&](const QString& key, std::optional<QString>& field) {
        field = in.optional<QString>(key);
    });
    return branding;
}

} // namespace Omberly
