#pragma once

// The e-mail providers as the tests see them: the real transport, with every request turned to a
// server of the test's own on loopback, or a scripted transport that sends nothing.

#include "online/HTTPTransport.h"
#include "support/LoopbackHTTPServer.h"

#include <QList>

#include <functional>

// Sends each request through the real transport to `server`, keeping the address it was made for.
class LoopbackTransport : public Snapwell::HTTPTransport {
public:
    explicit LoopbackTransport(const LoopbackHTTPServer& server) : m_port(server.port()) {}
    // A transport whose every request finds no server.
    explicit LoopbackTransport(quint16 port) : m_port(port) {}

    QList<QUrl> urls; // as the client built them

    QCoro::Task<Snapwell::HTTPResponse> data(Snapwell::HTTPRequest request) override {
        urls.append(request.url);
        request.url = redirected(request.url);
        auto sending = m_real.data(std::move(request));
        co_return co_await sending;
    }
    QCoro::Task<Snapwell::HTTPResponse> upload(Snapwell::HTTPRequest request, QString file) override {
        urls.append(request.url);
        request.url = redirected(request.url);
        auto sending = m_real.upload(std::move(request), std::move(file));
        co_return co_await sending;
    }

private:
    QUrl redirected(QUrl url) const {
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_port);
        return url;
    }

    quint16 m_port;
    Snapwell::URLSessionTransport m_real{Snapwell::URLSessionTransport::Limits{}};
};

// Answers without any network: each request goes to `handler`, which returns a response or throws.
class ScriptedTransport : public Snapwell::HTTPTransport {
public:
    std::function<Snapwell::HTTPResponse(const Snapwell::HTTPRequest&)> handler;
    QList<Snapwell::HTTPRequest> requests;

    QCoro::Task<Snapwell::HTTPResponse> data(Snapwell::HTTPRequest request) override {
        requests.append(request);
        co_return handler(request);
    }
    QCoro::Task<Snapwell::HTTPResponse> upload(Snapwell::HTTPRequest request, QString) override {
        requests.append(request);
        co_return handler(request);
    }
};
