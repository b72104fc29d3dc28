#pragma once

// A small HTTP/1.1 server of the test's own on 127.0.0.1 (port 0): it records every request and
// answers from a script, one connection per request. Nothing in it reaches beyond this machine.

#include "support/FakeHTTPService.h"

#include <optional>
#include <utility>

class LoopbackHTTPServer {
public:
    using Request = FakeHTTPService::Request;
    using Answer = FakeHTTPService::Response;

    LoopbackHTTPServer()
        : m_service([this](const Request&) -> std::optional<Answer> {
              if (m_held) {
                  return std::nullopt;
              }
              return m_script.isEmpty() ? fallback : m_script.takeFirst();
          }) {}

    bool isListening() const { return m_service.isListening(); }
    quint16 port() const { return m_service.port(); }
    QUrl url() const { return m_service.url(); }

    // Answers the next requests in order; once the script is used up, `fallback` answers.
    void answer(Answer next) { m_script.append(std::move(next)); }
    Answer fallback;
    // While held, requests are recorded but not answered until `release()`.
    void hold() { m_held = true; }
    void release() {
        m_held = false;
        m_service.release();
    }

private:
    QList<Answer> m_script;
    bool m_held = false;
    FakeHTTPService m_service;

public:
    QList<Request>& requests = m_service.requests;
};
