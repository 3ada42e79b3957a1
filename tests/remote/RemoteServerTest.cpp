#include "RemoteTestSupport.h"
#include "TestUtil.h"

#include "remote/http/HttpLoop.h"
#include "remote/http/RemoteActions.h"
#include "remote/http/RemoteServer.h"
#include "remote/relay/ReplayGuard.h"

#include <QFile>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>
#include <QMutexLocker>
#include <QRegularExpression>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace remotetest;
using Query = RemoteServer::Query;

namespace {

// Sends a text as it stands, without its closing NUL.
void sendText(int fd, const char* text) { ::send(fd, text, std::strlen(text), MSG_NOSIGNAL); }

const QString kCode = QStringLiteral("abcdefghijklmnopqrstuvwxyz012345");

void allow(RemoteServer& s, bool on, const QString& code = kCode) { s.setControl(on, code); }

QByteArray head(const QByteArray& answer) { return answer.left(answer.indexOf("\r\n\r\n") + 4); }
QByteArray body(const QByteArray& answer) { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }
}  // namespace

TEST(RemoteParse, TargetsSplitIntoPathAndQuery) {
    struct Case {
        const char* target;
        const char* path;
        Query query;
    };
    const Case cases[] = {
        {"/", "/", {}},
        {"", "/", {}},
        {"/metrics.json", "/metrics.json", {}},
        {"/action?a=sleep&t=x", "/action", {{"a", "sleep"}, {"t", "x"}}},
        {"/a?v=a+b%20c", "/a", {{"v", "a b c"}}},  // "+" and %20 are spaces in a value
        {"/a?a+b=1", "/a", {{"a+b", "1"}}},        // "+" stays in a key
        {"/a?v=%zz", "/a", {{"v", ""}}},           // broken escape: empty value
        {"/a?v=%4", "/a", {{"v", ""}}},
        {"/a?%zz=1", "/a", {{"%zz", "1"}}},  // broken escape: key kept as sent
        {"/a?k%41=1", "/a", {{"kA", "1"}}},
        {"/a?v=%C3%A9", "/a", {{"v", QString::fromUtf8("\xc3\xa9")}}},
        {"/a?v=%FF", "/a", {{"v", ""}}},     // not UTF-8 once decoded
        {"/a?x=1&x=2", "/a", {{"x", "2"}}},  // the later pair wins
        {"/a?&&x=1&&", "/a", {{"x", "1"}}},  // empty pairs skipped
        {"/a?x", "/a", {{"x", ""}}},
        {"/a?x=", "/a", {{"x", ""}}},
        {"/a?=", "/a", {}},            // neither key nor value
        {"/a?=v", "/a", {{"v", ""}}},  // empty pieces dropped before the split
        {"/a?x=1=2", "/a", {{"x", "1=2"}}},
        {"?a=1&b=2", "a=1&b=2", {}},  // pairs become the path
        {"/x??y=1", "/x", {{"?y", "1"}}},
    };
    for (const Case& c : cases) {
        const auto [path, query] = RemoteServer::parse(QString::fromUtf8(c.target));
        EXPECT_EQ(path, QString::fromUtf8(c.path)) << c.target;
        EXPECT_EQ(query, c.query) << c.target;
    }
}

TEST(RemoteParse, RequestLinesGiveMethodAndTarget) {
    const std::tuple<QByteArray, QString, QString> cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/metrics"},
        {"\r\n\r\nPOST /action?a=1 HTTP/1.1\r\n", "POST", "/action?a=1"},  // leading blank lines passed over
        {"GET  /x   HTTP/1.1  extra\r\n", "GET", "/x"},
        {"DELETE\r\n", "DELETE", "/"},  // method alone: the page
        {"", "GET", "/"},
        {"\r\n", "GET", "/"},
        {"   \r\n", "GET", "/"},
        {"GET /no-line-end", "GET", "/no-line-end"},
        {"GET /\xff HTTP/1.1\r\n", "GET", QString::fromUtf8("/\xef\xbf\xbd")},  // invalid bytes replaced
    };
    for (const auto& [bytes, method, target] : cases) {
        const auto [m, t] = RemoteServer::requestLine(bytes);
        EXPECT_EQ(m, method) << bytes.toStdString();
        EXPECT_EQ(t, target) << bytes.toStdString();
    }
}

// When the reader has the whole request: a line without a version is all of
// it; after a line with HTTP/1.x come headers up to an empty line.
TEST(RemoteParse, ARequestEndsAfterItsLineOrWithHttp1AfterItsHeaders) {
    const std::pair<QByteArray, bool> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n", false},  // its headers are still to come
        {"GET / HTTP/1.0\r\nHost: x\r\nAccept: text/plain\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"GET / HTTP/1.1\nHost: x\n\n", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n\n", true},
        {"\r\n\nGET / HTTP/1.1\r\n\r\n", true},      // blank lines before the request line are passed over
        {"GET / HTTP/1.1\r\nHost: x\r\r\n", false},  // "\r\r\n" ends a header line, not the headers
        {"\r\n\r\n", false},
        {"GET / HTTP/1.1\r", false},
        {"\r\nGET\r\n", true},
        {"GET /metrics\r\n", true},  // no version: answered at once
        {"GET /metrics HTTP/2\r\n", true},
        {"GET /metrics HTTP/1.x\r\n", true},
        {"GET /metrics http/1.1\r\n", true},
        {"HTTP/1.1\r\n", true},  // one word is a method, not a version
    };
    for (const auto& [bytes, complete] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(HttpLoop::requestComplete(bytes), complete);
    }
}

// Clients that end lines with a bare LF: the reader sees the line end where
// the parser does, and the LF (or a CR before it) never becomes part of the target.
TEST(RemoteParse, ABareLineFeedEndsTheRequestLine) {
    struct Case {
        QByteArray bytes;
        bool complete;
        QString method, target;
    };
    const Case cases[] = {
        {"GET /metrics.json HTTP/1.1\n\n", true, "GET", "/metrics.json"},
        {"GET /control.json?t=CODE\n", true, "GET", "/control.json?t=CODE"},
        {"GET /control.json?t=CODE\r\n", true, "GET", "/control.json?t=CODE"},
        {"\n\r\n\nPOST /action?a=1 HTTP/1.1\n\n", true, "POST", "/action?a=1"},  // blank lines of both kinds
        {"GET /a\nHost: x\r\n", true, "GET", "/a"},
        {"\n\n", false, "GET", "/"},
        {"\n", false, "GET", "/"},
        {"GET /x\r\r\n", true, "GET", "/x\r"},  // only the CR right before the LF belongs to the line end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(HttpLoop::requestComplete(c.bytes), c.complete);
        const auto [m, t] = RemoteServer::requestLine(c.bytes);
        EXPECT_EQ(m, c.method);
        EXPECT_EQ(t, c.target);
    }
}

TEST(RemoteCode, ComparedWholeAndNeverEmpty) {
    struct Case {
        QString given, expected;
        bool same;
    };
    const Case cases[] = {
        {kCode, kCode, true},
        {"", "", false},  // an empty code never matches, not even an empty "t"
        {"x", "", false},
        {"", kCode, false},
        {kCode.left(31), kCode, false},  // different lengths
        {kCode + "x", kCode, false},
        {QString(kCode).replace(31, 1, "6"), kCode, false},
        {QString(kCode).replace(0, 1, "b"), kCode, false},
        {QString::fromUtf8("\xc3\xa9"), "ab", false},  // same byte count is not enough
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteServer::sameToken(c.given, c.expected), c.same) << c.given.toStdString();

    for (int i = 0; i < 20; ++i) {
        const QString t = RemoteServer::newToken();
        EXPECT_EQ(t.size(), 32);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{32}$").match(t).hasMatch()) << t.toStdString();
    }
}

TEST(RemoteRoutes, AnswersFollowTheRoutingTable) {
    RemoteServer s;
    s.setMetricsDocument("{\"cpu\":0.5}");
    s.setControlDocument("{\"volume\":40}");
    std::vector<std::pair<QString, Query>> calls;
    s.setActionHandler([&](const QString& a, const Query& p) { calls.emplace_back(a, p); });
    const QString forbidden = R"({"ok":false,"error":"Remote control is off"})";
    struct Case {
        bool allowed;
        QString method, path;
        Query query;
        QString status, type, body;
    };
    const QString html = "text/html; charset=utf-8", js = "application/json";
    const QString page = RemoteServer::dashboardPage();
    const Case cases[] = {
        {false, "GET", "/metrics.json", {}, "200 OK", js, "{\"cpu\":0.5}"},
        {false, "DELETE", "/metricsXYZ", {}, "200 OK", js, "{\"cpu\":0.5}"},
        {true, "GET", "/control.json", {{"t", kCode}}, "200 OK", js, "{\"volume\":40}"},
        {false, "GET", "/control.json", {{"t", kCode}}, "403 Forbidden", js, forbidden},
        {true, "GET", "/control.json", {{"t", "wrong"}}, "403 Forbidden", js, forbidden},
        {true, "GET", "/control.json", {}, "403 Forbidden", js, forbidden},
        {true, "GET", "/control.json", {{"t", ""}}, "403 Forbidden", js, forbidden},
        {true, "GET", "/Control.json", {{"t", kCode}}, "200 OK", html, page},  // case-sensitive
        {true,
         "GET",
         "/action",
         {{"t", kCode}, {"a", "sleep"}},
         "405 Method Not Allowed",
         js,
         R"({"ok":false,"error":"Use POST"})"},
        {false, "post", "/action", {}, "405 Method Not Allowed", js, R"({"ok":false,"error":"Use POST"})"},
        {false, "POST", "/action", {{"t", kCode}, {"a", "sleep"}}, "403 Forbidden", js, forbidden},
        {true,
         "POST",
         "/action",
         {{"t", kCode}, {"a", "reboot"}},
         "400 Bad Request",
         js,
         R"({"ok":false,"error":"Unknown action"})"},
        {true, "POST", "/action", {{"t", kCode}}, "400 Bad Request", js, R"({"ok":false,"error":"Unknown action"})"},
        {true, "POST", "/action", {{"t", kCode}, {"a", "app.open"}, {"app", "chrome"}}, "200 OK", js, R"({"ok":true})"},
        {true, "PUT", "/anything", {}, "200 OK", html, page},
        {false, "GET", "/", {}, "200 OK", html, page},
    };
    for (const Case& c : cases) {
        allow(s, c.allowed);
        const auto r = s.respond(c.method, c.path, c.query);
        EXPECT_EQ(r.status, c.status) << c.method.toStdString() << " " << c.path.toStdString();
        EXPECT_EQ(r.type, c.type) << c.path.toStdString();
        EXPECT_EQ(r.body, c.body) << c.path.toStdString();
    }
    ASSERT_EQ(calls.size(), 1u) << "only the accepted action reaches the handler";
    EXPECT_EQ(calls[0].first, "app.open");
    EXPECT_EQ(calls[0].second, (Query{{"app", "chrome"}})) << "\"t\" and \"a\" are removed";

    EXPECT_EQ(std::get<0>(s.serve("GET", "/action", {})), 405);
    EXPECT_EQ(std::get<0>(s.serve("GET", "/", {})), 200);
    allow(s, true, QString());
    EXPECT_EQ(std::get<0>(s.serve("GET", "/control.json", {{"t", ""}})), 403) << "an empty code authorises nothing";
}

TEST(RemoteRoutes, DocumentsStartEmptyAndAnswersKeepTheirHeaderOrder) {
    RemoteServer s;
    EXPECT_EQ(s.respond("GET", "/metrics.json", {}).body, "{}");
    allow(s, true);
    EXPECT_EQ(s.respond("GET", "/control.json", {{"t", kCode}}).body, "{}");

    s.setMetricsDocument(QString::fromUtf8("{\"host\":\"caf\xc3\xa9\"}"));
    const QByteArray a = s.answerBytes("GET /metrics.json HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head(a),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")
        << "Content-Length counts UTF-8 bytes";
    EXPECT_EQ(body(a), "{\"host\":\"caf\xc3\xa9\"}");
    const QByteArray b = s.answerBytes("GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.constData(), b.constData()) << "one document's answer is shared by every request";

    const QByteArray p = s.answerBytes("BREW\r\n");
    EXPECT_TRUE(p.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    EXPECT_EQ(body(p).size(), RemoteServer::dashboardPage().toUtf8().size());
    EXPECT_TRUE(s.answerBytes("").startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html")) << "no bytes: the page";
    EXPECT_EQ(body(s.answerBytes("GET /action HTTP/1.1\r\n")), R"({"ok":false,"error":"Use POST"})");
    EXPECT_EQ(body(s.answerBytes("POST /action?t=" + kCode.toUtf8() + "&a=nope HTTP/1.1\r\n\r\nbody=ignored")),
              R"({"ok":false,"error":"Unknown action"})");
}

// A phone that reaches the machine through the relay as it starts is
// answered with the first pass's documents, never the empty ones before it:
// its request waits for the pass (bounded). A request refused anyway, or for
// the page, does not wait.
TEST(RemoteRoutes, ThroughTheRelayTheDocumentsWaitForTheFirstPass) {
    struct Row {
        const char* name;
        QString path;
        Query query;
        bool allowed;
        bool waits;
        std::function<void(RemoteServer&)> pass;  // what the first pass writes
        int status;
        QString body;
    };
    const Row rows[] = {
        {"metrics",
         "/metrics.json",
         {},
         false,
         true,
         [](RemoteServer& s) { s.setMetricsDocument("{\"cpu\":0.25}"); },
         200,
         "{\"cpu\":0.25}"},
        {"control",
         "/control.json",
         {{"t", kCode}},
         true,
         true,
         [](RemoteServer& s) { s.setControlDocument("{\"volume\":10}"); },
         200,
         "{\"volume\":10}"},
        {"control refused",
         "/control.json",
         {{"t", "wrong"}},
         true,
         false,
         nullptr,
         403,
         R"({"ok":false,"error":"Remote control is off"})"},
        {"the page", "/", {}, false, false, nullptr, 200, RemoteServer::dashboardPage()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoteServer s;
        allow(s, row.allowed);
        std::atomic<bool> answered = false;
        std::tuple<int, QString, QString> answer;
        std::thread relay([&] {
            answer = s.serve("GET", row.path, row.query);
            answered = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answered || s.waitingForFirstPass() == 1; }, 15000));
        EXPECT_EQ(!answered, row.waits) << "answered with " << std::get<2>(answer).toStdString();
        if (row.pass) row.pass(s);
        relay.join();
        EXPECT_EQ(std::get<0>(answer), row.status);
        EXPECT_EQ(std::get<2>(answer), row.body);
        EXPECT_EQ(s.waitingForFirstPass(), 0);
    }
    // No pass in time: what there is, after the wait.
    RemoteServer s;
    s.setFirstPassWait(50);
    EXPECT_EQ(std::get<2>(s.serve("GET", "/metrics", {})), "{}");
    // The service ending lets a waiting request go at once, and any later one.
    s.setFirstPassWait(60000);
    std::atomic<bool> answered = false;
    std::thread relay([&] {
        s.serve("GET", "/metrics", {});
        answered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return s.waitingForFirstPass() == 1; }, 15000));
    s.endWaits();
    relay.join();
    EXPECT_EQ(std::get<2>(s.serve("GET", "/metrics", {})), "{}");
}

TEST(RemotePort, OnlyPortsOneTo65535Start) {
    RemoteServer s;
    s.setLoopbackOnly(true);
    s.setAdvertise(false);
    for (int port : {0, -1, 65536, 70000, 1000000}) {
        EXPECT_FALSE(s.start(port)) << port;
        EXPECT_FALSE(s.hasListener()) << port;
    }
    ASSERT_TRUE(startOnFreePort(s));
    const int port = s.port();
    EXPECT_GT(port, 0);
    RemoteServer other;
    other.setLoopbackOnly(true);
    other.setAdvertise(false);
    EXPECT_FALSE(other.start(port)) << "a taken port is a failed start";
    EXPECT_FALSE(s.start(0)) << "a failed start leaves no listener behind";
    EXPECT_FALSE(s.hasListener());
}

TEST(RemoteHttp, CurlLikeExchanges) {
    RemoteServer s;
    s.setMetricsDocument("{\"cpu\":0.25}");
    s.setControlDocument("{\"muted\":false}");
    std::vector<QString> actions;
    s.setActionHandler([&](const QString& a, const Query&) { actions.push_back(a); });
    ASSERT_TRUE(startOnFreePort(s));
    const int port = s.port();
    EXPECT_EQ(body(exchange(port, "GET /metrics.json HTTP/1.1\r\nHost: x\r\n\r\n")), "{\"cpu\":0.25}");
    EXPECT_TRUE(exchange(port, "GET /control.json HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 403 Forbidden\r\n"));
    allow(s, true);
    EXPECT_EQ(body(exchange(port, "GET /control.json?t=" + kCode.toUtf8() + " HTTP/1.1\r\n\r\n")), "{\"muted\":false}");
    EXPECT_TRUE(
        exchange(port, "GET /action?a=sleep HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
    EXPECT_TRUE(exchange(port, "POST /action?a=x&t=" + kCode.toUtf8() + " HTTP/1.1\r\n\r\n")
                    .startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_EQ(body(exchange(port, "POST /action?a=lock&t=" + kCode.toUtf8() + " HTTP/1.1\r\n\r\n")), R"({"ok":true})");
    EXPECT_EQ(actions, std::vector<QString>{"lock"});
    EXPECT_TRUE(body(exchange(port, "GET / HTTP/1.1\r\n\r\n")).startsWith("<!DOCTYPE html>"));
    // A request that arrives in pieces, its headers' end split in two, and
    // one cut at the end of the stream.
    const int fd = connectTo(port);
    sendText(fd, "GET /met");
    QThread::msleep(20);
    sendText(fd, "rics HTTP/1.1\r\nHost: x\r");
    QThread::msleep(20);
    EXPECT_FALSE(closedByServer(fd, 0));
    sendText(fd, "\n\r\n");
    EXPECT_EQ(body(readAll(fd)), "{\"cpu\":0.25}");
    ::close(fd);
    const int cut = connectTo(port);
    sendText(cut, "GET /metrics.json");
    ::shutdown(cut, SHUT_WR);
    EXPECT_EQ(body(readAll(cut)), "{\"cpu\":0.25}") << "end of stream: answered from what arrived";
    ::close(cut);
}

// Prometheus' text only for "/metrics" with an Accept that asks for it; the
// JSON answer of every other request is the same bytes as ever.
TEST(RemoteHttp, OnlyMetricsWithAPrometheusAcceptGetsTheTextFormat) {
    RemoteServer s;
    const QString doc = R"({"host":"box","cpu":0.25})";
    const QString text =
        "# HELP vorla_cpu_usage_ratio x\n# TYPE vorla_cpu_usage_ratio gauge\nvorla_cpu_usage_ratio 0.25\n";
    s.setMetricsDocument(doc);
    s.setExposition(text);
    ASSERT_TRUE(startOnFreePort(s));
    const QByteArray json =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 25\r\n"
        "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
        doc.toUtf8();
    const QByteArray exposition =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
        "Content-Length: " +
        QByteArray::number(text.size()) +
        "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: "
        "close\r\n\r\n" +
        text.toUtf8();
    const QByteArray prometheus242 =
        "application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
        "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";
    const std::pair<QByteArray, bool> cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: " + prometheus242 + "\r\n\r\n", true},
        {"GET /metrics HTTP/1.1\r\naccept:TEXT/PLAIN\r\n\r\n", true},
        {"GET /metrics?x=1 HTTP/1.0\nAccept: text/html\nAccept: text/plain; version=0.0.4\n\n", true},
        {"GET /metrics HTTP/1.1\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"GET /metrics\r\n", false},
        {"GET /metrics.json HTTP/1.1\r\nAccept: " + prometheus242 + "\r\n\r\n", false},
        {"GET /metrics/ HTTP/1.1\r\nAccept: text/plain\r\n\r\n", false},
        {"GET /metricsx HTTP/1.1\r\nAccept: text/plain\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nAccept: text/plain;q=0\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nAccept: text/plain;version=1.0.0\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nAccept: application/openmetrics-text;version=1.0.0\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nAccept: text/html,*/*;q=0.8\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nX-Accept: text/plain\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\n\r\nAccept: text/plain\r\n", false},  // after the headers: a body
    };
    for (const auto& [request, wantsText] : cases) {
        SCOPED_TRACE(request.toStdString());
        const QByteArray answer = exchange(s.port(), request);
        EXPECT_EQ(answer, wantsText ? exposition : json);
    }
}

TEST(RemoteHttp, RequestLinesEndedByABareLineFeedAreAnsweredAtOnce) {
    RemoteServer s;
    s.setMetricsDocument("{\"cpu\":0.25}");
    s.setControlDocument("{\"muted\":false}");
    allow(s, true);
    ASSERT_TRUE(startOnFreePort(s));
    struct Case {
        QByteArray request;
        QByteArray body;
    };
    const QByteArray code = kCode.toUtf8();
    const Case cases[] = {
        {"GET /metrics.json HTTP/1.1\n\n", "{\"cpu\":0.25}"},
        {"GET /control.json?t=" + code + "\n", "{\"muted\":false}"},
        {"GET /control.json?t=" + code + " HTTP/1.1\nHost: x\n\n", "{\"muted\":false}"},
        {"\nGET /control.json?t=" + code + "\r\n", "{\"muted\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        // The connection stays open for writing: the line end alone must bring
        // the answer, well before the read deadline.
        const int fd = connectTo(s.port());
        ::send(fd, c.request.constData(), size_t(c.request.size()), MSG_NOSIGNAL);
        const QByteArray answer = readAll(fd, 2000);
        ::close(fd);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(40).toStdString();
        EXPECT_EQ(body(answer), c.body);
    }
}

TEST(RemoteHttp, StoppingRefusesNewConnectionsAndAnswersTheAcceptedOnes) {
    RemoteServer s;
    s.setMetricsDocument("{\"cpu\":0.25}");
    ASSERT_TRUE(startOnFreePort(s));
    const int port = s.port();
    const int silent = connectTo(port);  // accepted, nothing sent yet
    const int partial = connectTo(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    sendText(partial, "GET /metr");

    s.stop();
    EXPECT_FALSE(s.hasListener());
    const int late = connectTo(port);
    EXPECT_LT(late, 0) << "no new connection once stopped";
    if (late >= 0) ::close(late);

    sendText(partial, "ics.json HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body(readAll(partial)), "{\"cpu\":0.25}") << "a request under way is finished";
    ::close(partial);

    // The port is free at once, while the stopped server still owes an answer.
    ASSERT_TRUE(s.start(port));
    EXPECT_EQ(body(exchange(port, "GET /metrics HTTP/1.1\r\n\r\n")), "{\"cpu\":0.25}");
    sendText(silent, "GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body(readAll(silent)), "{\"cpu\":0.25}") << "accepted before the stop: answered";
    ::close(silent);
    s.stop();
}

TEST(RemoteHttp, VolumeActionsAnswerWithTheNewVolume) {
    int volume = 95;
    bool muted = true;
    QMutex fakeLock;
    RemoteActions::Hooks h;
    h.pactl = [&](const QStringList& args) -> QString {
        QMutexLocker guard(&fakeLock);
        if (args.value(0) == "get-sink-volume") return QString("Volume: front-left: 1 /  %1% / 0 dB").arg(volume);
        if (args.value(0) == "get-sink-mute") return muted ? "Mute: yes\n" : "Mute: no\n";
        if (args.value(0) == "set-sink-volume") volume = args.value(2).chopped(1).toInt();
        if (args.value(0) == "set-sink-mute") muted = args.value(2) == "1";
        return {};
    };
    RemoteActions::setHooks(h);
    RemoteServer s;
    allow(s, true);
    ASSERT_TRUE(startOnFreePort(s));
    EXPECT_EQ(body(exchange(s.port(), "POST /action?a=volume.up&t=" + kCode.toUtf8() + " HTTP/1.1\r\n\r\n")),
              R"({"ok":true,"volume":100,"muted":false})");
    EXPECT_EQ(std::get<2>(s.serve("POST", "/action", {{"t", kCode}, {"a", "mute"}})),
              R"({"ok":true,"volume":100,"muted":true})");
    RemoteActions::setHooks({});
}

TEST(RemoteHttp, AnswerArrivesWholeEvenWithUnreadInput) {
    RemoteServer s;
    s.setMetricsDocument(QString(200000, u'x'));
    ASSERT_TRUE(startOnFreePort(s));
    const int fd = connectTo(s.port());
    QByteArray request = "GET /metrics.json HTTP/1.1\r\n\r\n";
    request += QByteArray(300000, 'b');  // a body the server never reads
    ::send(fd, request.constData(), 20000, MSG_NOSIGNAL);
    const QByteArray answer = readAll(fd);
    EXPECT_EQ(body(answer).size(), 200000) << "the close must not reset the connection before the answer is out";
    ::close(fd);
}

TEST(RemoteHttp, ASlowReaderGetsTheWholeAnswerOnce) {
    RemoteServer s;
    // Larger than any socket buffer between the two ends.
    const QString doc = QString::fromLatin1(QByteArray("0123456789").repeated(800000));
    s.setMetricsDocument(doc);
    ASSERT_TRUE(startOnFreePort(s));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(s.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sendText(fd, "GET /metrics.json HTTP/1.1\r\n\r\n");
    QThread::msleep(100);  // the server meets a full socket and must resume, not restart
    const QByteArray answer = readAll(fd);
    ::close(fd);
    EXPECT_EQ(body(answer).size(), doc.size());
    EXPECT_TRUE(body(answer) == doc.toUtf8()) << "the answer arrives once, in order";
}

TEST(RemoteLimits, IdleClientsDoNotBlockOthersAndTheSeventeenthReplacesTheOldest) {
    RemoteServer s;
    ASSERT_TRUE(startOnFreePort(s));
    const int port = s.port();
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) idle.push_back(connectTo(port));
    for (int fd : idle) EXPECT_FALSE(closedByServer(fd, 50)) << "sixteen from one peer are allowed";

    EXPECT_TRUE(exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"))
        << "the seventeenth from the same peer is answered";
    EXPECT_TRUE(closedByServer(idle[0], 15000)) << "the oldest idle connection made room";
    for (size_t i = 2; i < idle.size(); ++i) EXPECT_FALSE(closedByServer(idle[i], 0)) << i;
    for (int fd : idle) ::close(fd);
}

TEST(RemoteLimits, TotalCapDeadlineAndGarbage) {
    auto answering = [](QByteArrayView request, const HttpLoop::Ticket&) -> std::optional<QByteArray> {
        return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(request.size()) + "\r\n\r\n";
    };
    {
        // A read deadline no busy machine reaches: only the cap closes here.
        HttpLoop::Limits limits;
        limits.total = 3;
        limits.readMs = 120000;
        HttpLoop loop(answering, limits);
        ASSERT_TRUE(loop.listen(0, true));
        // Accepted in the order they connected, the fourth last.
        const int a = connectTo(loop.port()), b = connectTo(loop.port()), c = connectTo(loop.port());
        const QByteArray answer = exchange(loop.port(), "GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << "full: the oldest still reading gives way";
        EXPECT_TRUE(closedByServer(a, 15000));
        EXPECT_FALSE(closedByServer(b, 0));
        EXPECT_FALSE(closedByServer(c, 0));
        for (int fd : {a, b, c}) ::close(fd);

        // A line longer than the buffer is answered from its first 8192 bytes.
        const QByteArray longLine = exchange(loop.port(), QByteArray(20000, 'G'));
        EXPECT_TRUE(longLine.contains("Content-Length: 8192")) << longLine.left(80).toStdString();
    }
    // Past the read deadline a connection is closed without an answer.
    HttpLoop::Limits limits;
    limits.readMs = 300;
    HttpLoop loop(answering, limits);
    ASSERT_TRUE(loop.listen(0, true));
    const int idle = connectTo(loop.port()), partial = connectTo(loop.port());
    sendText(partial, "GET / HT");
    EXPECT_TRUE(closedByServer(idle, 15000));
    EXPECT_EQ(readAll(partial, 15000), QByteArray()) << "no answer at the deadline";
    for (int fd : {idle, partial}) ::close(fd);
}

TEST(RemoteLimits, AStoppedLoopEndsWhenItsLastConnectionIsDone) {
    HttpLoop::Limits limits;
    limits.readMs = 400;
    HttpLoop loop(
        [](QByteArrayView, const HttpLoop::Ticket&) -> std::optional<QByteArray> {
            return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        },
        limits);
    ASSERT_TRUE(loop.listen(0, true));
    const int idle = connectTo(loop.port());
    ASSERT_GE(idle, 0);
    std::atomic<bool> ended{false};
    loop.stopListening([&] { ended = true; });
    EXPECT_FALSE(ended) << "a connection is still open";
    EXPECT_EQ(readAll(idle, 3000), QByteArray()) << "an accepted connection that never asks keeps its deadline";
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }, 3000)) << "the loop ends after its last connection";
    ::close(idle);
}

TEST(RemoteDashboard, SetsTextOnlyThroughTextContent) {
    const QString page = RemoteServer::dashboardPage();
    EXPECT_TRUE(page.contains("textContent"));
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
        EXPECT_FALSE(page.contains(QLatin1String(sink))) << sink;
    EXPECT_TRUE(page.contains("<title>Vorla</title>"));
    EXPECT_TRUE(page.contains("fetch('/metrics.json')"));
    EXPECT_TRUE(page.contains("setInterval(tick, 2000)"));
    for (const char* label :
         {"'CPU'", "'GPU'", "'RAM'", "'Disk'", "'Battery'", "'Download'", "'Upload'", "'Temperature'"})
        EXPECT_TRUE(page.contains(QLatin1String(label))) << label;
}

TEST(RemoteReplay, RepeatsAreRefusedUntilTheCodeChanges) {
    ReplayGuard g(3);
    EXPECT_FALSE(g.accept(QByteArray())) << "no nonce, no box";
    EXPECT_TRUE(g.accept("n1"));
    EXPECT_FALSE(g.accept("n1"));
    EXPECT_TRUE(g.accept("n2"));
    EXPECT_TRUE(g.accept("n3"));
    EXPECT_TRUE(g.accept("n4")) << "bounded: the oldest is forgotten";
    EXPECT_EQ(g.size(), 3);
    EXPECT_FALSE(g.accept("n4"));
    EXPECT_FALSE(g.accept("n2"));
    g.clear();
    EXPECT_TRUE(g.accept("n4")) << "a new code starts a new set";
}
