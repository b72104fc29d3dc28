#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Platform {

// Lets work on other threads use an object that may go before the work ends. The object owns the gate
// and hands out tickets; a job uses the object only inside a pass it gets with its ticket. Closing the
// gate turns later passes away and waits for the passes out, so the object closes it first thing in its
// destructor, while all of it still exists. A job never closes the gate it is inside of.
class WorkGate {
    struct State;

public:
    // While it lasts, the object stays. Empty when the gate was closed.
    class Pass {
    public:
        Pass() = default;
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        explicit operator bool() const { return m_state != nullptr; }

    private:
        friend class WorkGate;
        explicit Pass(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::shared_ptr<State> m_state;
    };

    // What a job carries; it stays valid after the gate and its object are gone.
    class Ticket {
    public:
        Pass enter() const;

    private:
        friend class WorkGate;
        explicit Ticket(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::shared_ptr<State> m_state;
    };

    WorkGate();
    // Closes the gate.
    ~WorkGate();
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;

    Ticket ticket() const { return Ticket(m_state); }
    // No pass is given from now on; returns once every pass given has ended. Closing again does nothing.
    void close();

private:
    std::shared_ptr<State> m_state;
};

// An object with a work gate, as work on other threads holds it: `use` calls on the object only while it
// exists, and the object's end waits for a call under way.
template <class T>
class Guarded {
public:
    Guarded(T& object, WorkGate::Ticket ticket) : m_object(&object), m_ticket(std::move(ticket)) {}

    // `call(object)`'s result, or nothing once the object has begun to go; for a call without a result,
    // whether it ran.
    template <class Call>
    auto use(Call&& call) const {
        using Result = std::invoke_result_t<Call, T&>;
        const WorkGate::Pass pass = m_ticket.enter();
        if constexpr (std::is_void_v<Result>) {
            if (pass) {
                std::invoke(std::forward<Call>(call), *m_object);
            }
            return static_cast<bool>(pass);
        } else {
            if (!pass) {
                return std::optional<Result>();
            }
            return std::optional<Result>(std::invoke(std::forward<Call>(call), *m_object));
        }
    }

private:
    T* m_object;
    WorkGate::Ticket m_ticket;
};

} // namespace Platform
