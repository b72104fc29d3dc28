#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace Snapwell {

// A running engine task (countdown, capture, build, idle watch, printer probe); cancelling only asks it
// to stop. A flow made for a session (with its `sessionToken`) counts as cancelled once the engine has
// moved on to another session or is gone, even if nobody cancelled it.
class Flow {
public:
    Flow() = default;
    Flow(qint64 token, std::weak_ptr<const qint64> liveToken)
        : m_token(token), m_liveToken(std::move(liveToken)) {}
    void cancel() { *m_cancelled = true; }
    bool isCancelled() const { return *m_cancelled || isStale(); }
    std::optional<qint64> token() const { return m_token; }

    static bool isCancelled(const std::shared_ptr<Flow>& flow) { return !flow || flow->isCancelled(); }

private:
    bool isStale() const {
        if (!m_token) {
            return false;
        }
        const auto live = m_liveToken.lock();
        return !live || *live != *m_token;
    }

    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
    std::optional<qint64> m_token;
    std::weak_ptr<const qint64> m_liveToken;
};

} // namespace Snapwell
