/*
 * Runs URLSessionTransport against HTTP servers on the loopback interface and checks both what
 * reaches the server and what comes back to the caller. A test queues replies with answer(),
 * passes the request's task to run(), and then reads server.requests to see what was received.
 * run() goes through attempt(), which turns a thrown TransportError into a value, so that success
 * and failure are checked in the same way. hold() and release() keep requests unanswered for a
 * while, which gives the tests on timeouts and host slots requests that stay in flight.
 */
#include "online/HTTPTransport.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using Snapwell::HTTPRequest;
using Snapwell::HTTPResponse;
using Snapwell::TransportError;
using Snapwell::URLSessionTransport;

namespace {

// What a request came to: the answer, or the error it threw.
struct Result {
    // attempt() sets exactly one of the two. Both are empty only in the default Result that run()
    // returns for a request that hung.
    std::optional<HTTPResponse> response;
    std::optional<TransportError> error;
};

// The task is taken by value, so this coroutine's frame owns it for as long as it is awaited. Only
// TransportError becomes a value; an exception of another type passes on to whoever awaits this
// task.
QCoro::Task<Result> attempt(QCoro::Task<HTTPResponse> request) {
    try {
        HTTPResponse response = co_await std::move(request);
        co_return Result{std::move(response), std::nullopt};
    } catch (const TransportError& error) {
        co_return Result{std::nullopt, error};
    }
}

// An empty optional from finish() is taken as a hang. That marks the test as failed but does not
// stop it, so callers still have to ASSERT on response or error before they dereference one.
Result run(QCoro::Task<HTTPResponse> request) {
    std::optional<Result> result = finish(attempt(std::move(request)));
    EXPECT_TRUE(result) << "the request hung";
    return result.value_or(Result{});
}

// The path is appended to the server's URL as text, so a query such as "?x=1" is parsed as part of
// the URL. The body is set even when it is empty, which is why the upload test resets it.
HTTPRequest post(const LoopbackHTTPServer& server, const QString& path, const QByteArray& body) {
    HTTPRequest request;
    request.url = QUrl(server.url().toString() + path);
    request.method = QByteArrayLiteral("POST");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-Token", "secret");
    request.body = body;
    return request;
}

} // namespace

TEST(HTTPTransport, SendsTheRequestAsBuiltAndReturnsAnyHTTPAnswer) {
    LoopbackHTTPServer server;
    ASSERT_TRUE(server.isListening());
    URLSessionTransport transport({});
    server.answer({201, R"({"ok":true})", "application/json", {{"X-Reply", "yes"}}});

    const Result created = run(transport.data(post(server, QStringLiteral("/v1/things?x=1"), R"({"a":1})")));
    ASSERT_TRUE(created.response);
    EXPECT_EQ(created.response->status, 201);
    EXPECT_EQ(created.response->body, QByteArrayLiteral(R"({"ok":true})"));
    // The server sent "X-Reply" and the lookup uses "x-reply": header names have to match whatever
    // their case.
    EXPECT_EQ(created.response->header("x-reply"), QByteArrayLiteral("yes"));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, QByteArrayLiteral("POST"));
    EXPECT_EQ(server.requests[0].target, QByteArrayLiteral("/v1/things?x=1"));
    EXPECT_EQ(server.requests[0].header("Content-Type"), QByteArrayLiteral("application/json"));
    EXPECT_EQ(server.requests[0].header("X-Token"), QByteArrayLiteral("secret"));
    EXPECT_EQ(server.requests[0].body, QByteArrayLiteral(R"({"a":1})"));

    // An error status is an answer like any other, body and all.
    for (const int status : {400, 401, 403, 404, 407, 409, 413, 418, 422, 429, 500, 501, 503, 599}) {
        // QNetworkReply reports statuses from 400 up as errors, and 401 and 407 also start Qt's
        // authentication handling. None of that may turn the answer into a TransportError or lose
        // its body.
        server.answer({status, "trouble " + QByteArray::number(status), "text/plain"});
        const Result failed = run(transport.data(post(server, QStringLiteral("/v1/things"), "{}")));
        ASSERT_TRUE(failed.response) << status << " " << failed.error->what();
        EXPECT_EQ(failed.response->status, status);
        EXPECT_EQ(failed.response->body, "trouble " + QByteArray::number(status));
    }
}

TEST(HTTPTransport, KeepsNoCookiesBetweenRequests) {
    LoopbackHTTPServer server;
    URLSessionTransport transport({});
    // Path=/ makes the cookie valid for the next request to the same URL, so a cookie jar in the
    // transport would send it back.
    server.answer({200, "{}", "application/json", {{"Set-Cookie", "session=abc; Path=/"}}});
    HTTPRequest request;
    request.url = server.url();
    ASSERT_TRUE(run(transport.data(request)).response);
    // No answer is queued for this second request. It only has to be answered, since the check is
    // on the headers it sent.
    ASSERT_TRUE(run(transport.data(request)).response);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[1].header("Cookie").isEmpty());
}

TEST(HTTPTransport, UploadsAFilesBytesAndRefusesWhatIsNoRegularFile) {
    LoopbackHTTPServer server;
    URLSessionTransport transport({});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    // 300 * 1024 = 307200 bytes, and the server has to receive all of them.
    const QByteArray bytes(300 * 1024, 'j');
    {
        // The file is closed at the end of this scope, which flushes QFile's buffer before
        // upload() opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    HTTPRequest request = post(server, QStringLiteral("/upload"), {});
    // upload() takes its bytes from the file, so the request must not bring the empty body that
    // post() gave it.
    request.body.reset();
    request.method = QByteArrayLiteral("PUT");
    const Result sent = run(transport.upload(request, path));
    ASSERT_TRUE(sent.response);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, QByteArrayLiteral("PUT"));
    EXPECT_EQ(server.requests[0].body, bytes);

    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading normally blocks until a writer comes along. upload() therefore
    // has to find out what kind of file it has before it reads, or this case would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& bad : {dir.filePath(QStringLiteral("missing.jpg")), fifo}) {
        const Result refused = run(transport.upload(request, bad));
        ASSERT_TRUE(refused.error) << bad.toStdString();
        EXPECT_EQ(refused.error->code(), TransportError::Code::network);
    }
    // Still the one request of the good upload: both refusals came before anything was sent.
    EXPECT_EQ(server.requests.size(), 1);
}

TEST(HTTPTransport, NoHTTPAnswerIsAnError) {
    URLSessionTransport transport({});
    // Something answered, but not over HTTP.
    HTTPRequest notHTTP;
    // Qt answers data: URLs by itself, so a reply with content arrives that has no HTTP status.
    notHTTP.url = QUrl(QStringLiteral("data:text/plain,hello"));
    const Result data = run(transport.data(notHTTP));
    ASSERT_TRUE(data.error);
    EXPECT_EQ(data.error->code(), TransportError::Code::badServerResponse);

    // Nobody listens on the port.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The probe gives it up at the end of the scope,
        // so a connection to that number is then refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    HTTPRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    const Result none = run(transport.data(refused));
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code(), TransportError::Code::network);
    // The cause reported by Qt is kept beside the broader code, so callers can tell a refused
    // connection from other network failures.
    EXPECT_EQ(none.error->networkError(), QNetworkReply::ConnectionRefusedError);
    EXPECT_FALSE(none.error->description().isEmpty());
}

TEST(HTTPTransport, ASilentServerOrAnEndlessAnswerFailsTheRequest) {
    LoopbackHTTPServer server;
    // The held server takes the request but sends nothing, so the 300 ms timeout is what ends it.
    server.hold();
    URLSessionTransport transport({});
    HTTPRequest request;
    request.url = server.url();
    request.timeout = std::chrono::milliseconds(300);
    const Result silent = run(transport.data(request));
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->code(), TransportError::Code::timedOut);
    // Released before the second half, where a held answer would let the request run into its
    // timeout instead of the size limit.
    server.release();

    // The limit of 1000 bytes is passed by the 5000 byte answer. The request's timeout is raised
    // to 60 seconds below, so that the size is what ends it.
    URLSessionTransport small({std::nullopt, 1000, std::nullopt});
    server.answer({200, QByteArray(5000, 'x')});
    request.timeout = std::chrono::seconds(60);
    const Result large = run(small.data(request));
    ASSERT_TRUE(large.error);
    EXPECT_EQ(large.error->code(), TransportError::Code::network);
}

TEST(HTTPTransport, AtMostTwoRequestsToOneHostAtATime) {
    LoopbackHTTPServer server;
    server.hold();
    URLSessionTransport transport({std::nullopt, 1024 * 1024, 2});
    HTTPRequest request;
    request.url = server.url();
    // Sized once and never resized while requests run, because each coroutine writes into its own
    // element.
    std::vector<std::optional<Result>> results(3);
    // The captures live in this lambda object and not in the coroutine's frame. The lambda and all
    // it refers to must therefore outlive every request it starts.
    const auto send = [&](size_t i) -> QCoro::Task<> {
        results[i] = co_await attempt(transport.data(request));
    };
    for (size_t i = 0; i < results.size(); ++i) {
        // QCoro tasks start at once and go on when the returned Task is dropped, so the loop
        // starts all three without waiting for any.
        send(i);
    }
    ASSERT_TRUE(eventually([&] { return server.requests.size() == 2; }, 60000));
    // The third waits for a turn however long the first two take.
    for (int i = 0; i < 100; ++i) {
        // Up to 100 turns of 5 ms, about half a second, in which a third request sent too early
        // would show up.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(server.requests.size(), 2);
    server.release();
    ASSERT_TRUE(eventually([&] { return results[2].has_value(); }, 60000));
    for (const auto& result : results) {
        ASSERT_TRUE(result && result->response);
    }
    EXPECT_EQ(server.requests.size(), 3);

    // Another host (another port) has slots of its own.
    LoopbackHTTPServer other;
    server.hold();
    results[0].reset();
    results[1].reset();
    send(0);
    send(1);
    // Three requests were seen before and these two make five, so both slots of this host are
    // taken again.
    ASSERT_TRUE(eventually([&] { return server.requests.size() == 5; }, 60000));
    HTTPRequest elsewhere;
    elsewhere.url = other.url();
    // This one has to get through while the other host's slots are full. A limit counted over all
    // hosts would leave it waiting.
    EXPECT_TRUE(run(transport.data(elsewhere)).response);
    server.release();
    // The held requests write into `results` when they end: they must end before it goes.
    ASSERT_TRUE(eventually([&] { return results[0].has_value() && results[1].has_value(); }, 60000));
}

TEST(HTTPTransport, RedirectsStayWithTheirOriginOrComeBackAsTheAnswer) {
    LoopbackHTTPServer server;
    LoopbackHTTPServer elsewhere;
    URLSessionTransport transport({});
    HTTPRequest request;
    request.url = QUrl(server.url().toString() + QStringLiteral("/first"));
    request.setHeader("Authorization", "Bearer secret");

    // A resumable upload's "308 Resume Incomplete" has no Location: it is the answer.
    server.answer({308, {}, "text/plain", {{"Range", "bytes=0-99"}}});
    const Result resume = run(transport.data(request));
    ASSERT_TRUE(resume.response) << (resume.error ? resume.error->what() : "");
    EXPECT_EQ(resume.response->status, 308);
    EXPECT_EQ(resume.response->header("Range"), QByteArrayLiteral("bytes=0-99"));

    // Followed within the same origin.
    server.answer({302, {}, "text/plain", {{"Location", "/second"}}});
    server.answer({200, "here"});
    const Result followed = run(transport.data(request));
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->body, QByteArrayLiteral("here"));
    // The relative Location was resolved against the URL of the request that was redirected.
    EXPECT_EQ(server.requests.last().target, QByteArrayLiteral("/second"));

    // Never to another origin: the credentials stay home.
    server.answer({302, {}, "text/plain", {{"Location", elsewhere.url().toString().toUtf8() + "/steal"}}});
    const Result away = run(transport.data(request));
    ASSERT_TRUE(away.response) << (away.error ? away.error->what() : "");
    EXPECT_EQ(away.response->status, 302);
    // The two loopback servers differ in their port, which is enough to make them different
    // origins.
    EXPECT_TRUE(elsewhere.requests.isEmpty());

    // A redirect to itself is followed five hops, then the sixth comes back as the answer.
    const qsizetype before = server.requests.size();
    for (int hop = 0; hop < 6; ++hop) {
        server.answer({302, {}, "text/plain", {{"Location", "/first"}}});
    }
    const Result loop = run(transport.data(request));
    ASSERT_TRUE(loop.response) << (loop.error ? loop.error->what() : "");
    EXPECT_EQ(loop.response->status, 302);
    // One original request and five followed redirects make 6. The count is a difference because
    // the server still lists the requests of the earlier steps.
    EXPECT_EQ(server.requests.size() - before, 6);

    // Asked not to follow: the redirect itself is the answer.
    request.followRedirects = false;
    // With a Location, a 308 is a redirect that could be followed, so here it is the flag that
    // brings it back as the answer.
    server.answer({308, {}, "text/plain", {{"Location", "/second"}}});
    const Result manual = run(transport.data(request));
    ASSERT_TRUE(manual.response);
    EXPECT_EQ(manual.response->status, 308);
    EXPECT_EQ(manual.response->header("Location"), QByteArrayLiteral("/second"));
}
