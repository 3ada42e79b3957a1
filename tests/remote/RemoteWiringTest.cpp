#include "FakeMachine.h"
#include "RemoteTestSupport.h"
#include "TestUtil.h"

#include "app/Wiring.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "remote/http/RemoteServer.h"
#include "remote/relay/ReplayGuard.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
class RemoteWiring : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        store = m.store();
        auto owned = std::make_unique<RemoteServer>();
        server = owned.get();
        store->installServer(std::move(owned));
    }
    void TearDown() override {
        server->stop();
        store.reset();
        resetDefaults();
    }
    FakeMachine m;
    std::unique_ptr<Store> store;
    RemoteServer* server = nullptr;
};
}  // namespace

TEST_F(RemoteWiring, ControlFollowsTheServerAndTheSettingAndHoldsOneWatch) {
    QSignalSpy watch(server, &RemoteServer::controlWatchChanged);
    store->applyRemoteControl();
    EXPECT_FALSE(server->controlAllowed()) << "server not running: no control";
    const QString code = Defaults::shared().string("remoteToken");
    EXPECT_EQ(code.size(), 32);
    EXPECT_EQ(server->pairingCode(), code);
    EXPECT_FALSE(server->controlWatching());
    EXPECT_EQ(watch.count(), 0);

    store->setRemoteRunning(true);
    Defaults::shared().set("remoteControl", true);
    store->applyRemoteControl();
    store->applyRemoteControl();
    EXPECT_TRUE(server->controlAllowed());
    EXPECT_TRUE(server->controlWatching());
    ASSERT_EQ(watch.count(), 1) << "applying twice holds one watch, not two";
    EXPECT_TRUE(watch.at(0).at(0).toBool());

    store->setRemoteRunning(false);
    store->applyRemoteControl();
    EXPECT_FALSE(server->controlWatching());
    ASSERT_EQ(watch.count(), 2);
    EXPECT_FALSE(watch.at(1).at(0).toBool());
    EXPECT_EQ(Defaults::shared().string("remoteToken"), code) << "the code persists";
}

TEST_F(RemoteWiring, DocumentsReachTheServerOnlyWhileItListens) {
    const Need cheap = remoteNeed & ~Need(Metric::Procs | Metric::NetInfo);
    store->setNeeds(cheap, "remote");
    store->update();
    EXPECT_EQ(server->metricsDocument(), "{}") << "no listener: no document is built";
    ASSERT_TRUE(remotetest::startOnFreePort(*server));
    server->setControlDocument("untouched");
    store->update();
    const QJsonObject doc = QJsonDocument::fromJson(server->metricsDocument().toUtf8()).object();
    EXPECT_EQ(doc.size(), 20);
    EXPECT_EQ(server->controlDocument(), "untouched") << "control document only with remoteControl";
    Defaults::shared().set("remoteControl", true);
    store->update();
    EXPECT_NE(server->controlDocument(), "untouched");
}

TEST(RemoteWiringAtStartUp, TheStoreHandsEveryPassToTheInstalledServer) {
    resetDefaults();
    FakeMachine m;
    auto store = m.store();
    EXPECT_FALSE(store->server().start(0)) << "before wiring the store's server never listens";
    Wiring::connectSubsystems(*store);
    auto* server = dynamic_cast<RemoteServer*>(&store->server());
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(remotetest::startOnFreePort(*server));
    store->setNeeds(Metric::Cpu, "remote");
    store->update();
    EXPECT_TRUE(QJsonDocument::fromJson(server->metricsDocument().toUtf8()).object().contains("cpu"));
    server->stop();
}

TEST_F(RemoteWiring, ANewCodeForgetsTheNoncesSeenUnderTheOldOne) {
    store->applyRemoteControl();
    ReplayGuard::shared().clear();
    ASSERT_TRUE(ReplayGuard::shared().accept("nonce-1"));
    store->applyRemoteControl();
    EXPECT_FALSE(ReplayGuard::shared().accept("nonce-1")) << "same code: a repeat stays refused";
    Defaults::shared().set("remoteToken", QString(32, u'Z'));
    store->applyRemoteControl();
    EXPECT_TRUE(ReplayGuard::shared().accept("nonce-1")) << "new code: the set starts empty";
}

// The settings file edited by hand while Vorla runs: the running server
// follows the code, the control switch and the port.
TEST(RemoteWiringAtStartUp, SettingsEditedInTheFileReachTheRunningServer) {
    resetDefaults();
    FakeMachine m;
    auto store = m.store();
    Wiring::connectSubsystems(*store);
    auto* server = dynamic_cast<RemoteServer*>(&store->server());
    ASSERT_NE(server, nullptr);
    // Developer mode would scan this machine's processes while control is allowed.
    QObject::disconnect(server, &RemoteServer::controlWatchChanged, nullptr, nullptr);
    server->setLoopbackOnly(true);
    server->setAdvertise(false);
    server->setControlDocument("{\"muted\":false}");

    const QString oldCode(32, u'A'), newCode(32, u'B');
    const int firstPort = remotetest::freePort();
    int secondPort = remotetest::freePort();
    while (secondPort == firstPort) secondPort = remotetest::freePort();
    QJsonObject file{{"remoteOn", true}, {"remotePort", firstPort}, {"remoteToken", oldCode}, {"remoteControl", true}};
    for (auto it = file.begin(); it != file.end(); ++it) Defaults::shared().set(it.key(), it.value());
    store->serveRemoteAsSet();   // as at start-up
    ASSERT_TRUE(server->hasListener());

    // What a request for the control document gets: its status line, or "refused".
    auto ask = [](int port, const QString& code) -> std::string {
        const int fd = remotetest::connectTo(port);
        if (fd < 0) return "refused";
        const QByteArray request = "GET /control.json?t=" + code.toUtf8() + " HTTP/1.1\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        const QByteArray answer = remotetest::readAll(fd, 2000);
        ::close(fd);
        return answer.left(answer.indexOf("\r\n")).toStdString();
    };
    struct Check {
        int port;
        QString code;
        std::string status;
    };
    struct Step {
        const char* edit;
        QJsonObject changes;
        std::vector<Check> checks;
    };
    const Step steps[] = {
        {"before any edit", {}, {{firstPort, oldCode, "HTTP/1.1 200 OK"}, {firstPort, newCode, "HTTP/1.1 403 Forbidden"}}},
        {"a new code", {{"remoteToken", newCode}},
         {{firstPort, newCode, "HTTP/1.1 200 OK"}, {firstPort, oldCode, "HTTP/1.1 403 Forbidden"}}},
        {"control off", {{"remoteControl", false}}, {{firstPort, newCode, "HTTP/1.1 403 Forbidden"}}},
        {"control on and another port", {{"remoteControl", true}, {"remotePort", secondPort}},
         {{secondPort, newCode, "HTTP/1.1 200 OK"}, {firstPort, newCode, "refused"}}},
        {"the server off", {{"remoteOn", false}}, {{secondPort, newCode, "refused"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.edit);
        for (auto it = step.changes.begin(); it != step.changes.end(); ++it) file.insert(it.key(), it.value());
        if (!step.changes.isEmpty()) {
            // As an editor would: the whole file, written in place.
            QFile f(Defaults::shared().path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(file).toJson());
        }
        auto holds = [&] {
            for (const Check& c : step.checks)
                if (ask(c.port, c.code) != c.status) return false;
            return true;
        };
        waitUntil(holds, 5000);
        for (const Check& c : step.checks)
            EXPECT_EQ(ask(c.port, c.code), c.status) << "port " << (c.port == firstPort ? "first" : "second") << ", code "
                                                     << c.code.left(1).toStdString();
    }
    EXPECT_FALSE(store->remoteRunning());
    server->stop();
}

// The screen port opens only while the server runs, remote control is allowed
// and screen sharing is on: the README's screen sharing section names every
// one of those settings, so a user who follows it is not refused.
TEST(RemoteWiringReadme, ScreenSharingSectionNamesEverySettingItNeeds) {
    QFile readme(QStringLiteral(VORLA_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("## Screen sharing on Linux"));
    ASSERT_GE(start, 0);
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    const QString section = text.mid(start, end < 0 ? -1 : end - start);
    for (const char* key : {"\"remoteOn\"", "\"remoteControl\"", "\"remoteScreen\""}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(section.contains(QString::fromUtf8(key)));
    }
}
