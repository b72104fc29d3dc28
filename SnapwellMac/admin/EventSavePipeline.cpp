#include "admin/EventSavePipeline.h"

namespace Snapwell {

using R = Omberly::AdminRequest;

QCoro::Task<std::optional<QString>> saveEventEdit(AdminRun run, Omberly::Event event, LogoChange logo,
                                                  LogoChange backdrop, LogoChange start, bool makeLive) {
    const QString id = event.id;
    // Each request and task is named before its co_await: GCC 12 destroys temporaries of a co_await
    // expression twice.
    R save = R::SaveEvent{std::move(event)};
    auto saving = run(std::move(save));
    if (std::optional<QString> failed = co_await saving) {
        co_return failed;
    }
    // The event exists on the booth before its pictures arrive.
    const auto picture = [&](const LogoChange& change, auto set, auto remove) -> std::optional<R> {
        switch (change.kind) {
        case LogoChange::Kind::set:
            return R(decltype(set){id, change.bytes});
        case LogoChange::Kind::remove:
            return R(decltype(remove){id});
        case LogoChange::Kind::keep:
            break;
        }
        return std::nullopt;
    };
    const std::optional<R> steps[] = {
        picture(logo, R::SetLogo{}, R::RemoveLogo{}),
        picture(backdrop, R::SetBackdrop{}, R::RemoveBackdrop{}),
        picture(start, R::SetStartImage{}, R::RemoveStartImage{}),
    };
    for (const std::optional<R>& step : steps) {
        if (!step) {
            continue;
        }
        auto sending = run(*step);
        if (std::optional<QString> failed = co_await sending) {
            co_return failed;
        }
    }
    // Last: the event goes live once it and its pictures are stored.
    if (makeLive) {
        R activate = R::ActivateEvent{id};
        auto activating = run(std::move(activate));
        if (std::optional<QString> failed = co_await activating) {
            co_return failed;
        }
    }
    co_return std::nullopt;
}

} // namespace Snapwell
