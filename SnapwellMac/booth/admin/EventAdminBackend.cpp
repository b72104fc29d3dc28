#include "booth/admin/EventAdminBackend.h"

#include "booth/admin/EventAdmin.h"

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

QDateTime wholeSeconds(const QDateTime& time) {
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

Omberly::Event EventAdminBackend::plainCopy(const Omberly::Event& event, const QDateTime& now,
                                            const QDateTime& created) {
    // Only this event's name is known here: the booth keeps copies of the same name apart by id.
    const QString name = EventAdmin::copyName(event.name, {});
    Omberly::EventBranding branding = event.branding;
    branding.logoFile.reset();
    branding.backdropFile.reset();
    return Omberly::Event(Omberly::Event::makeID(name, now), name, wholeSeconds(now), event.layoutIDs,
                          event.settings, branding, wholeSeconds(created));
}

QCoro::Task<Omberly::AdminResponse> EventAdminBackend::duplicate(Omberly::Event event) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Omberly::Event copy = plainCopy(event, now, QDateTime::currentDateTimeUtc());
    // Named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    Omberly::AdminRequest request = Omberly::AdminRequestCases::SaveEvent{copy};
    auto saving = perform(std::move(request));
    co_return co_await saving;
}

} // namespace Snapwell
