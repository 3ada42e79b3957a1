// Push alerts: the rules on a fake clock, the request a loopback push service
// receives, and sleep and wake from a logind of dbusmock on a private bus.

#include "DBusMock.h"
#include "NtfyStandIn.h"
#include "StoreTestAccess.h"
#include "EmptyStore.h"
#include "TestUtil.h"

#include "platform/Crypto.h"
#include "platform/Defaults.h"
#include "platform/Inhibitors.h"
#include "remote/RemoteSettings.h"
#include "remote/push/Ntfy.h"
#include "remote/push/PushAlerts.h"
#include "ui/Lang.h"

#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using Settings::Key;

namespace {

struct Sent {
    QString kind, title, body;
    double timeout = 0;
};

// One pass: the time, what the store shows, and the alerts it must send
// ("kind|title|body" with {host} for the host name).
struct Pass {
    double t;
    std::optional<int> battery;  // percent, discharging
    bool onAC = false;
    double cpu = 0.1;
    std::optional<double> temp = {};
    bool enabled = true;
    QStringList expected = {};
};

struct Scenario {
    const char* name;
    std::vector<Pass> passes;
};

class PushRules : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        Defaults::shared().set("remoteControl", true);
        alerts.setClock([this] { return t; });
        alerts.setSender([this](const QString& kind, const QString& title, const QString& body, double timeout,
                                std::function<void(bool)> done) {
            sent.push_back({kind, title, body, timeout});
            done(true);
        });
    }
    EmptyStore store;
    PushAlerts alerts{Defaults::shared()};
    double t = 0;
    std::vector<Sent> sent;
};

const QString kBusy = "load|CPU busy|{host} has been above 90% CPU for 5 minutes.";

TEST_F(PushRules, BatteryLoadAndHeatFollowTheirRulesOnAFakeClock) {
    const std::vector<Scenario> scenarios = {
        {"battery 30 to 15 sends once at 20, re-arms at 25 or on AC",
         {{0, 30},
          {10, 25},
          {20, 21},
          {30, 20, false, 0.1, {}, true, {"battery|Battery low|{host} is at 20%. Plug it in soon."}},
          {40, 19},
          {50, 15},
          {60, 22},
          {70, 24},
          {80, 15},
          {90, 25},
          {100, 18, false, 0.1, {}, true, {"battery|Battery low|{host} is at 18%. Plug it in soon."}},
          {110, 16, true},
          {120, 16, false, 0.1, {}, true, {"battery|Battery low|{host} is at 16%. Plug it in soon."}}}},
        {"CPU busy after 300 s, again only after the 1800 s cooldown",
         {{0, {}, false, 0.95},
          {299, {}, false, 0.95},
          {300, {}, false, 0.9, {}, true, {kBusy}},
          {1000, {}, false, 0.95},
          {2100, {}, false, 0.95},
          {2101, {}, false, 0.95, {}, true, {kBusy}}}},
        {"a dip below 0.9 starts the 300 s again",
         {{0, {}, false, 0.95},
          {100, {}, false, 0.5},
          {150, {}, false, 0.95},
          {400, {}, false, 0.95},
          {450, {}, false, 0.95, {}, true, {kBusy}}}},
        {"hot after 120 s, whole degrees truncated",
         {{0, {}, false, 0.1, 96.7},
          {119, {}, false, 0.1, 96.7},
          {120, {}, false, 0.1, 96.7, true, {"load|Computer running hot|{host} CPU is at 96°C."}},
          {200, {}, false, 0.1, 94.9},
          {300, {}, false, 0.1, 99}}},
        {"CPU busy first; the heat alert waits for the shared cooldown",
         {{0, {}, false, 0.95},
          {200, {}, false, 0.95, 95},
          {320, {}, false, 0.95, 95, true, {kBusy}},
          {2100, {}, false, 0.2, 95},
          {2121, {}, false, 0.2, 95.2, true, {"load|Computer running hot|{host} CPU is at 95°C."}}}},
        {"alerts off: nothing sent, battery re-armed, sustained-since cleared",
         {{0, 20, false, 0.95, {}, true, {"battery|Battery low|{host} is at 20%. Plug it in soon."}},
          {200, 20, false, 0.95, {}, false},
          {250, 20, false, 0.95, {}, false},
          {260, 19, false, 0.95, {}, true, {"battery|Battery low|{host} is at 19%. Plug it in soon."}},
          {500, 19, false, 0.95},
          {560, 19, false, 0.95, {}, true, {kBusy}}}},
    };
    const QString host = store->hostName();
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        PushAlerts fresh(Defaults::shared());
        fresh.setClock([this] { return t; });
        fresh.setSender([this](const QString& kind, const QString& title, const QString& body, double timeout,
                               std::function<void(bool)> done) {
            sent.push_back({kind, title, body, timeout});
            done(true);
        });
        for (const Pass& p : s.passes) {
            t = 1'000'000 + p.t;
            sent.clear();
            fresh.setServing(p.enabled);
            StoreTestAccess(*store).battery.reset();
            if (p.battery) StoreTestAccess(*store).battery = BatterySample{*p.battery, false, p.onAC, std::nullopt};
            StoreTestAccess(*store).cpu.total = p.cpu;
            StoreTestAccess(*store).temps.clear();
            if (p.temp)
                StoreTestAccess(*store).temps = {{"CPU die", *p.temp - 1, SensorKind::cpuDie},
                                                 {"cpu package", *p.temp + 1, SensorKind::cpuDie},
                                                 {"nvme", 30, SensorKind::drive}};
            fresh.check(*store);
            QStringList got;
            for (const Sent& x : sent) {
                got << x.kind + "|" + x.title + "|" + x.body;
                EXPECT_EQ(x.timeout, PushAlerts::kTimeout);
            }
            QStringList want = p.expected;
            want.replaceInStrings("{host}", host);
            EXPECT_EQ(got, want) << "at t = " << p.t;
        }
    }
}

TEST_F(PushRules, SendRefusesWithoutControlInDemoModeAndWithTheServerStopped) {
    alerts.setServing(true);
    alerts.setStore(store.store.get());
    std::vector<bool> results;
    auto record = [&](bool ok) { results.push_back(ok); };
    alerts.send("awake", "Keep awake ended", "x", 10, record);
    Defaults::shared().set("demoMode", true);
    alerts.send("awake", "Keep awake ended", "x", 10, record);
    Defaults::shared().set("demoMode", false);
    Defaults::shared().set("remoteControl", false);
    alerts.send("awake", "Keep awake ended", "x", 10, record);
    Defaults::shared().set("remoteControl", true);
    alerts.setServing(false);
    alerts.send("awake", "Keep awake ended", "x", 10, record);
    EXPECT_EQ(results, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(sent.size(), 1u);
}

// A push service on 127.0.0.1 that answers every request with `status` and
// keeps what it received.
class FakePush {
public:
    explicit FakePush(int status) : m_status(status) {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                buffer += s->readAll();
                const int end = buffer.indexOf("\r\n\r\n");
                if (end < 0) return;
                const QByteArray head = buffer.left(end);
                int length = 0;
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
                if (buffer.size() < end + 4 + length) return;
                requestLine = head.left(head.indexOf("\r\n"));
                headers = QString::fromLatin1(head).toLower();
                body = buffer.mid(end + 4, length);
                ++requests;
                s->write("HTTP/1.1 " + QByteArray::number(m_status) +
                         " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
            });
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(server.serverPort()); }
    QTcpServer server;
    QByteArray buffer, requestLine, body;
    QString headers;
    int requests = 0;

private:
    int m_status;
};

class PushService : public ::testing::TestWithParam<int> {};

TEST_P(PushService, ReceivesTheFiveStringBodyAndSucceedsOnlyOn200) {
    resetDefaults();
    Defaults::shared().set("remoteControl", true);
    EmptyStore store;
    FakePush push(GetParam());
    qputenv("VORLA_PUSH_BASE", push.base().toUtf8());
    PushAlerts alerts(Defaults::shared());
    alerts.setServing(true);
    alerts.setStore(store.store.get());
    std::optional<bool> result;
    alerts.send("awake", "Keep awake ended", "The timer ran out.", 10, [&](bool ok) { result = ok; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10000));
    qunsetenv("VORLA_PUSH_BASE");
    EXPECT_EQ(*result, GetParam() == 200);
    ASSERT_EQ(push.requests, 1);
    EXPECT_EQ(push.requestLine, "POST /vorla/push/notify HTTP/1.1");
    EXPECT_TRUE(push.headers.contains("content-type: application/json"));
    const QJsonObject o = QJsonDocument::fromJson(push.body).object();
    const Crypto::PairingIds ids = Crypto::pairingIds(RemoteSettings::pairingCode(Defaults::shared()));
    EXPECT_EQ(o, (QJsonObject{{"pair", ids.pair},
                              {"key", ids.key},
                              {"kind", "awake"},
                              {"title", "Keep awake ended"},
                              {"body", "The timer ran out."}}));
    EXPECT_EQ(ids.pair.size(), 32);
    EXPECT_EQ(ids.key.size(), 64);
}

INSTANTIATE_TEST_SUITE_P(Statuses, PushService, ::testing::Values(200, 201, 204, 500));

TEST(PushBody, TitleGoesInMalayAndTheBodyInEnglish) {
    resetDefaults();
    Defaults::shared().set("remoteControl", true);
    EmptyStore store;
    FakePush push(200);
    qputenv("VORLA_PUSH_BASE", push.base().toUtf8());
    const QString before = Lang::shared().code();
    Lang::shared().setCode("ms");
    PushAlerts alerts(Defaults::shared());
    alerts.setServing(true);
    alerts.setStore(store.store.get());
    std::optional<bool> result;
    alerts.send("sleep", "Computer is going to sleep", "box is going to sleep.", 3, [&](bool ok) { result = ok; });
    waitUntil([&] { return result.has_value(); }, 10000);
    Lang::shared().setCode(before);
    qunsetenv("VORLA_PUSH_BASE");
    const QJsonObject o = QJsonDocument::fromJson(push.body).object();
    EXPECT_EQ(o.value("title").toString(), "Komputer akan tidur");
    EXPECT_EQ(o.value("body").toString(), "box is going to sleep.");
}

TEST(PushDestinations, NtfyNeedsOnlyItsTopicAndNothingGoesOutInDemoMode) {
    struct Row {
        const char* name;
        bool control, serving, demo;
        QString url;
        bool push, ntfy;
    };
    const Row rows[] = {
        {"nothing set", false, false, false, "", false, false},
        {"control and server", true, true, false, "", true, false},
        {"control without the server", true, false, false, "", false, false},
        {"a topic alone", false, false, false, "https://ntfy.example/t", false, true},
        {"both", true, true, false, "https://ntfy.example/t", true, true},
        {"a blank topic", false, false, false, "   ", false, false},
        {"demo mode", true, true, true, "https://ntfy.example/t", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        resetDefaults();
        Defaults::shared().set("remoteControl", r.control);
        Defaults::shared().set("demoMode", r.demo);
        Defaults::shared().set("pushURL", r.url);
        PushAlerts alerts(Defaults::shared());
        alerts.setServing(r.serving);
        EXPECT_EQ(alerts.destinationOn(PushAlerts::PushService), r.push);
        EXPECT_EQ(alerts.destinationOn(PushAlerts::NtfyTopic), r.ntfy);
        EXPECT_EQ(alerts.enabled(), r.push || r.ntfy);
    }
}

TEST(NtfyTopic, AddressesThatNameATopic) {
    const std::pair<const char*, bool> rows[] = {
        {"https://ntfy.sh/my-alerts", true},
        {"http://127.0.0.1:8080/alerts", true},
        {"https://ntfy.example/sub/path/t", true},
        {"https://ntfy.sh/", false},
        {"https://ntfy.sh", false},
        {"ntfy.sh/alerts", false},
        {"ftp://ntfy.sh/alerts", false},
        {"https://ntfy.sh/alerts?x=1", false},
        {"", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [text, usable] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Ntfy::topicUrl(text).isValid(), usable);
    }
}

TEST(NtfyTopic, ATitleOutsideAsciiGoesInRfc2047) {
    EXPECT_EQ(Ntfy::headerText("CPU busy"), "CPU busy");
    const QByteArray encoded = Ntfy::headerText("Suhu 95°C\nX-Evil: 1");
    ASSERT_TRUE(encoded.startsWith("=?UTF-8?B?") && encoded.endsWith("?="));
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(encoded.mid(10, encoded.size() - 12))), "Suhu 95°C X-Evil: 1");
}

// Every alert the rules make reaches the topic with remote control off: the
// headers ntfy reads, the text as the body, and the token when one is set.
TEST(NtfyTopic, EveryAlertKindArrivesWithTitlePriorityTagsAndTheToken) {
    resetDefaults();
    NtfyStandIn ntfy;
    Defaults::shared().set("pushURL", ntfy.topic());
    Defaults::shared().set("pushToken", "tk_AbCdEf0123456789");
    EmptyStore store;
    PushAlerts alerts(Defaults::shared());
    alerts.setStore(store.store.get());
    alerts.setWakeDelays({0, 10, 10});
    const QString host = store->hostName();
    struct Row {
        QString kind, title, body, priority, tags;
    };
    const std::vector<Row> rows = {
        {"sleep", "Computer is going to sleep", host + " is going to sleep.", "2", "zzz"},
        {"wake", "Computer is awake", host + " woke up.", "2", "sunrise"},
        {"battery", "Battery low", host + " is at 15%. Plug it in soon.", "4", "battery,warning"},
        {"load", "Computer running hot", host + " CPU is at 97°C.", "4", "fire,warning"},
        {"awake", "Keep awake ended", "The timer ran out.", "3", "hourglass"},
        {"test", "Test alert", "Alerts from " + host + " reach you here.", "3", "bell"},
    };
    // Each the way the application makes it: sleep and wake from logind's
    // signal, the battery and heat from the rules, the others by call.
    QMetaObject::invokeMethod(&alerts, "prepareForSleep", Q_ARG(bool, true));
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 1; }, 10000));
    QMetaObject::invokeMethod(&alerts, "prepareForSleep", Q_ARG(bool, false));
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 2; }, 10000));
    StoreTestAccess(*store).battery = BatterySample{15, false, false, std::nullopt};
    alerts.check(*store);
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 3; }, 10000));
    StoreTestAccess(*store).battery.reset();
    double t = 1000;
    alerts.setClock([&] { return t; });
    StoreTestAccess(*store).temps = {{"cpu package", 97.4, SensorKind::cpuDie}};
    alerts.check(*store);
    t += 120;
    alerts.check(*store);
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 4; }, 10000));
    alerts.send("awake", "Keep awake ended", "The timer ran out.", PushAlerts::kTimeout);
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 5; }, 10000));
    alerts.sendTest();
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 6; }, 10000));

    ASSERT_EQ(ntfy.requests.size(), int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const NtfyStandIn::Request& q = ntfy.requests[int(i)];
        SCOPED_TRACE(r.kind.toStdString());
        EXPECT_EQ(q.line, "POST /vorla-alerts HTTP/1.1");
        EXPECT_EQ(q.headers.value("title"), r.title.toUtf8());
        EXPECT_EQ(q.headers.value("priority"), r.priority.toUtf8());
        EXPECT_EQ(q.headers.value("tags"), r.tags.toUtf8());
        EXPECT_EQ(q.headers.value("authorization"), "Bearer tk_AbCdEf0123456789");
        EXPECT_TRUE(q.headers.value("content-type").startsWith("text/plain"));
        EXPECT_EQ(QString::fromUtf8(q.body), r.body);
    }
    EXPECT_EQ(alerts.ntfyAnswer().kind, Ntfy::Answer::Sent);

    // Without a token no Authorization header goes; in Malay the title is translated.
    Defaults::shared().remove("pushToken");
    const QString before = Lang::shared().code();
    Lang::shared().setCode("ms");
    alerts.send("battery", "Battery low", "x", PushAlerts::kTimeout);
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 7; }, 10000));
    Lang::shared().setCode(before);
    EXPECT_FALSE(ntfy.requests.last().headers.contains("authorization"));
    EXPECT_EQ(ntfy.requests.last().headers.value("title"), "Battery lemah");
}

// An alert made during the sleep waits for the wake; a destination turned
// off meanwhile gets nothing, and the alert is told it did not arrive.
TEST(NtfyTopic, WhatWaitedForTheWakeGoesNowhereOnceTheTopicIsCleared) {
    resetDefaults();
    NtfyStandIn ntfy;
    Defaults::shared().set("pushURL", ntfy.topic());
    EmptyStore store;
    PushAlerts alerts(Defaults::shared());
    alerts.setStore(store.store.get());
    alerts.setWakeDelays({0, 0, 0});
    QMetaObject::invokeMethod(&alerts, "prepareForSleep", Q_ARG(bool, true));
    ASSERT_TRUE(waitUntil([&] { return ntfy.requests.size() == 1; }, 10000));
    std::optional<bool> result;
    alerts.send("awake", "Keep awake ended", "The timer ran out.", PushAlerts::kTimeout, [&](bool ok) { result = ok; });
    EXPECT_FALSE(result.has_value()) << "waits for the wake";
    Defaults::shared().remove("pushURL");
    QMetaObject::invokeMethod(&alerts, "prepareForSleep", Q_ARG(bool, false));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(ntfy.requests.size(), 1);
}

// What the topic answered, kept for the Remote page's line.
TEST(NtfyTopic, AnswersAreKeptWithTheServersOwnText) {
    resetDefaults();
    EmptyStore store;
    NtfyStandIn ntfy;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString unreachable = QString("http://127.0.0.1:%1/t").arg(closed.serverPort());
    closed.close();
    struct Row {
        const char* name;
        QString url;
        int status;
        QByteArray body;
        Ntfy::Answer::Kind kind;
        QString line;
    };
    const Row rows[] = {
        {"sent", ntfy.topic(), 200, "{}", Ntfy::Answer::Sent, "The topic took the last alert."},
        {"401", ntfy.topic(), 401, R"({"code":40101,"http":401,"error":"unauthorized"})", Ntfy::Answer::Refused,
         "The topic refused the last alert (401): check the access token."},
        {"403", ntfy.topic(), 403, R"({"code":40301,"http":403,"error":"forbidden"})", Ntfy::Answer::Refused,
         "The topic refused the last alert (403): check the access token."},
        {"429", ntfy.topic(), 429, R"({"code":42901,"http":429,"error":"limit reached: too many requests"})",
         Ntfy::Answer::TooMany, "The topic refused the last alert (429): too many alerts, wait a while."},
        {"the server's text", ntfy.topic(), 413,
         R"({"code":41301,"http":413,"error":"request entity too large","link":"https://ntfy.sh/docs"})",
         Ntfy::Answer::Failed, "The topic answered 413: request entity too large"},
        {"a proxy's plain text", ntfy.topic(), 502, "bad gateway\nsecond line", Ntfy::Answer::Failed,
         "The topic answered 502: bad gateway"},
        {"unreachable", unreachable, 0, "", Ntfy::Answer::Unreachable,
         "The last alert could not reach the topic's server."},
        {"not a topic", "https://ntfy.sh/", 0, "", Ntfy::Answer::BadAddress,
         "The topic address must start with https:// or http:// and end with the topic name."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Defaults::shared().set("pushURL", r.url);
        ntfy.status = r.status;
        ntfy.answerBody = r.body;
        PushAlerts alerts(Defaults::shared());
        alerts.setStore(store.store.get());
        std::optional<bool> result;
        alerts.send("battery", "Battery low", "x", PushAlerts::kTimeout, [&](bool ok) { result = ok; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 15000));
        EXPECT_EQ(*result, r.kind == Ntfy::Answer::Sent);
        EXPECT_EQ(alerts.ntfyAnswer().kind, r.kind);
        EXPECT_EQ(Ntfy::describe(alerts.ntfyAnswer()), r.line);
    }
}

TEST(PushSleep, HoldsADelayLockReleasesItAfterTheSleepAlertAndRetakesItOnWake) {
    resetDefaults();
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection conn = bus.connect("push-sleep");
    DBusMock logind(bus, {"--template", "logind"});
    ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));

    EmptyStore store;
    Defaults::shared().set("remoteControl", true);
    PushAlerts alerts(Defaults::shared());
    alerts.setServing(true);
    alerts.setStore(store.store.get());
    std::vector<Sent> sent;
    std::function<void(bool)> pending;
    alerts.setSender([&](const QString& kind, const QString& title, const QString& body, double timeout,
                         std::function<void(bool)> done) {
        sent.push_back({kind, title, body, timeout});
        pending = std::move(done);
    });
    alerts.observe(conn);
    ASSERT_TRUE(waitUntil([&] { return alerts.holdsSleepLock(); }, 10000));
    const auto listed =
        busCall(conn, QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "ListInhibitors"));
    ASSERT_FALSE(listed.arguments().isEmpty());
    bool delayLock = false;
    for (const InhibitorEntry& e : inhibitorEntries(listed.arguments().first()))
        delayLock |= e.what == "sleep" && e.mode == "delay" && e.who == "Vorla";
    EXPECT_TRUE(delayLock);

    auto emitSleep = [&](bool start) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                        "org.freedesktop.DBus.Mock", "EmitSignal");
        m << "org.freedesktop.login1.Manager"
          << "PrepareForSleep"
          << "b" << QVariantList{QVariant::fromValue(QDBusVariant(start))};
        EXPECT_EQ(busCall(conn, m).type(), QDBusMessage::ReplyMessage);
    };
    QSignalSpy handled(&alerts, &PushAlerts::sleepHandled);
    emitSleep(true);
    ASSERT_TRUE(waitUntil([&] { return !sent.empty(); }, 10000));
    EXPECT_EQ(sent[0].kind, "sleep");
    EXPECT_EQ(sent[0].body, store->hostName() + " is going to sleep.");
    EXPECT_LT(sent[0].timeout, 5) << "below logind's delay limit";
    EXPECT_TRUE(alerts.holdsSleepLock()) << "held while the push is under way";
    pending(false);
    EXPECT_FALSE(alerts.holdsSleepLock());
    EXPECT_EQ(handled.count(), 1);

    // Wake: the lock comes back, and the wake alert is tried up to three
    // times until one gets through.
    alerts.setWakeDelays({10, 10, 10});
    int failuresLeft = 1;
    alerts.setSender([&](const QString& kind, const QString& title, const QString& body, double timeout,
                         std::function<void(bool)> done) {
        sent.push_back({kind, title, body, timeout});
        done(failuresLeft-- <= 0);
    });
    emitSleep(false);
    EXPECT_TRUE(waitUntil([&] { return alerts.holdsSleepLock(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 3; }, 10000));
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(sent.size(), 3u) << "stops after the first success";
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(sent[i].kind, "wake");
        EXPECT_EQ(sent[i].title, "Computer is awake");
        EXPECT_EQ(sent[i].body, store->hostName() + " woke up.");
        EXPECT_EQ(sent[i].timeout, 10);
    }
    sent.resize(1);

    // With alerts off the push fails at once, and the lock goes at once too.
    alerts.setServing(false);
    emitSleep(true);
    EXPECT_TRUE(waitUntil([&] { return handled.count() == 2; }, 10000));
    EXPECT_FALSE(alerts.holdsSleepLock());
    EXPECT_EQ(sent.size(), 1u);
    // Waking with alerts off takes no lock; the next pass with alerts on does.
    emitSleep(false);
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(alerts.holdsSleepLock());
    alerts.setServing(true);
    alerts.check(*store);
    EXPECT_TRUE(waitUntil([&] { return alerts.holdsSleepLock(); }, 10000));
    alerts.setServing(false);
    alerts.check(*store);
    EXPECT_FALSE(alerts.holdsSleepLock());
}

}  // namespace

namespace {

int vorlaDelayLocks(QDBusConnection& conn) {
    const auto listed =
        busCall(conn, QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "ListInhibitors"));
    if (listed.arguments().isEmpty()) return -1;
    int n = 0;
    for (const InhibitorEntry& e : inhibitorEntries(listed.arguments().first()))
        n += e.what == "sleep" && e.mode == "delay" && e.who == "Vorla";
    return n;
}

// Two destinations through a sleep: the lock waits for both, nothing takes a
// lock while the machine sleeps, and what was made meanwhile reaches each
// destination after the wake with retries of its own.
TEST(PushSleep, BothDestinationsHoldTheLockAndWhatSleepMadeArrivesAfterTheWake) {
    resetDefaults();
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection conn = bus.connect("push-sleep-two");
    DBusMock logind(bus, {"--template", "logind"});
    ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));

    EmptyStore store;
    NtfyStandIn ntfy;
    Defaults::shared().set("remoteControl", true);
    Defaults::shared().set("pushURL", ntfy.topic());
    PushAlerts alerts(Defaults::shared());
    alerts.setServing(true);
    alerts.setStore(store.store.get());
    QStringList pushed;
    std::function<void(bool)> pending;
    alerts.setSender([&](const QString& kind, const QString&, const QString&, double, std::function<void(bool)> done) {
        pushed << kind;
        pending = std::move(done);
    });
    alerts.observe(conn);
    ASSERT_TRUE(waitUntil([&] { return alerts.holdsSleepLock(); }, 10000));
    ASSERT_EQ(vorlaDelayLocks(conn), 1);

    auto emitSleep = [&](bool start) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                        "org.freedesktop.DBus.Mock", "EmitSignal");
        m << "org.freedesktop.login1.Manager"
          << "PrepareForSleep"
          << "b" << QVariantList{QVariant::fromValue(QDBusVariant(start))};
        EXPECT_EQ(busCall(conn, m).type(), QDBusMessage::ReplyMessage);
    };
    QSignalSpy handled(&alerts, &PushAlerts::sleepHandled);
    ntfy.hold = true;
    emitSleep(true);
    ASSERT_TRUE(waitUntil([&] { return pushed.size() == 1 && ntfy.held.size() == 1; }, 10000));
    EXPECT_EQ(pushed[0], "sleep");
    EXPECT_EQ(ntfy.requests[0].headers.value("title"), "Computer is going to sleep");
    pending(true);
    EXPECT_TRUE(alerts.holdsSleepLock()) << "the topic has not answered yet";
    EXPECT_EQ(handled.count(), 0);
    ntfy.release();
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 1; }, 10000));
    EXPECT_FALSE(alerts.holdsSleepLock());
    ASSERT_TRUE(waitUntil([&] { return vorlaDelayLocks(conn) == 0; }, 10000));

    // Passes that run while the machine goes to sleep take no new lock (it
    // would hold the suspend up), and their alerts wait for the wake.
    StoreTestAccess(*store).battery = BatterySample{15, false, false, std::nullopt};
    alerts.check(*store);
    alerts.send("awake", "Keep awake ended", "The timer ran out.", PushAlerts::kTimeout);
    alerts.check(*store);
    EXPECT_EQ(vorlaDelayLocks(conn), 0) << "a delay lock was asked for during the suspend";
    EXPECT_FALSE(alerts.holdsSleepLock());
    EXPECT_EQ(pushed.size(), 1);
    EXPECT_EQ(ntfy.requests.size(), 1);

    // Wake: the topic fails the first attempt's wake alert, the push service
    // takes everything at once; each retries only what it lost.
    alerts.setWakeDelays({10, 10, 10});
    alerts.setSender([&](const QString& kind, const QString&, const QString&, double, std::function<void(bool)> done) {
        pushed << kind;
        done(true);
    });
    ntfy.nextStatuses = {503};
    emitSleep(false);
    EXPECT_TRUE(waitUntil([&] { return alerts.holdsSleepLock(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return pushed.size() == 4 && ntfy.requests.size() == 5; }, 10000));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(pushed, (QStringList{"sleep", "wake", "battery", "awake"}));
    QStringList titles;
    for (const NtfyStandIn::Request& r : ntfy.requests) titles << QString::fromUtf8(r.headers.value("title"));
    EXPECT_EQ(titles, (QStringList{"Computer is going to sleep", "Computer is awake", "Battery low", "Keep awake ended",
                                   "Computer is awake"}));
    EXPECT_EQ(vorlaDelayLocks(conn), 1);
}

}  // namespace
