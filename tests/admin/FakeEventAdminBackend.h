#pragma once

// An event administration backend for the event screens' tests: it records every request and
// answers through `answer` at once, or, while `holding` is set, keeps each request waiting until the
// test answers it, in any order.

#include "booth/admin/EventAdminBackend.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace AdminTest {

class FakeEventAdminBackend : public Snapwell::EventAdminBackend {
public:
    struct Waiting {
        Omberly::AdminRequest request;
        std::shared_ptr<QPromise<Omberly::AdminResponse>> promise;
    };

    QCoro::Task<Omberly::AdminResponse> perform(Omberly::AdminRequest request) override {
        requests.append(request);
        if (!holding) {
            co_return answer ? answer(request) : Omberly::AdminResponse(Omberly::AdminResponseCases::Done{});
        }
        auto promise = std::make_shared<QPromise<Omberly::AdminResponse>>();
        promise->start();
        QFuture<Omberly::AdminResponse> future = promise->future();
        waiting.append({request, promise});
        co_return co_await future;
    }
    bool emailConfigured() const override { return email; }
    bool driveConfigured() const override { return drive; }
    Snapwell::OnlineLinks onlineLinks(const QString&) const override { return links; }
    std::optional<Omberly::ResolvedSettings> boothDefaults() const override { return defaults; }
    std::optional<QUrl> slideshowURL(const QString&) const override { return slideshow; }

    // Answers the waiting request at `index` (in the order they were sent).
    void resolve(qsizetype index, const Omberly::AdminResponse& response) {
        Waiting& entry = waiting[index];
        entry.promise->addResult(response);
        entry.promise->finish();
    }

    // The case names of the requests sent, in order.
    QStringList sent() const {
        QStringList names;
        for (const Omberly::AdminRequest& request : requests) {
            names << request.caseName();
        }
        return names;
    }

    std::function<Omberly::AdminResponse(const Omberly::AdminRequest&)> answer;
    bool holding = false;
    QList<Omberly::AdminRequest> requests;
    QList<Waiting> waiting;
    bool email = true;
    bool drive = false;
    Snapwell::OnlineLinks links;
    std::optional<Omberly::ResolvedSettings> defaults;
    std::optional<QUrl> slideshow;
};

} // namespace AdminTest
