#pragma once
// The real vorla-relay, started by a test on loopback, and the computers and
// phones that use it: real relay clients (RelayHost) in front of a real
// screen server, and the test phone.

#include <QList>

#include "../remote/StreamProbe.h"
#include "../remote/TestPhone.h"
#include "TestUtil.h"

#include "platform/Crypto.h"
#include "remote/relay/RelayHost.h"
#include "remote/screen/ScreenServer.h"

#include <QProcess>
#include <QTcpSocket>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>

namespace relaytest {

// One run of the program; `base` is what a computer is pointed at.
class Relay {
public:
    explicit Relay(QStringList args = {}, quint16 port = 0) { start(std::move(args), port); }
    ~Relay() { stop(); }

    bool start(QStringList args, quint16 port = 0) {
        m_args = args;
        proc = std::make_unique<QProcess>();
        proc->setProcessChannelMode(QProcess::SeparateChannels);
        proc->start(QStringLiteral(VORLA_RELAY_PROGRAM),
                    QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)} + args);
        if (!proc->waitForStarted(10000)) return false;
        waitUntil([&] { return proc->canReadLine() || proc->state() == QProcess::NotRunning; }, 15000);
        const QString line = QString::fromUtf8(proc->readLine()).trimmed();
        const qsizetype at = line.indexOf(QLatin1String("://"));
        if (!line.startsWith(QLatin1String("vorla-relay listening on ")) || at < 0) {
            ADD_FAILURE() << "the relay said: " << line.toStdString() << proc->readAllStandardError().toStdString();
            return false;
        }
        base = line.mid(QStringLiteral("vorla-relay listening on ").size());
        this->port = quint16(QUrl(base).port());
        return true;
    }
    // The same address again, as after a restart.
    bool restart() {
        stop();
        return start(m_args, port);
    }
    void stop() {
        if (!proc) return;
        proc->terminate();
        if (!proc->waitForFinished(10000)) proc->kill();
        proc->waitForFinished(5000);
        proc.reset();
    }
    // Points every relay client of this process here.
    void use() const { qputenv("VORLA_RELAY_BASE", base.toUtf8()); }

    QUrl phoneUrl(const QString& token) const { return withIds(base + "/phone", token); }
    QUrl url(const QString& path, const QString& pair, const QString& key) const {
        QUrl u(base + path);
        u.setQuery("pair=" + pair + "&key=" + key);
        return u;
    }
    static QUrl withIds(const QString& address, const QString& token) {
        const Crypto::PairingIds ids = Crypto::pairingIds(token);
        QUrl u(address);
        u.setQuery("pair=" + ids.pair + "&key=" + ids.key);
        return u;
    }

    std::unique_ptr<QProcess> proc;
    QString base;
    quint16 port = 0;

private:
    QStringList m_args;
};

// A computer behind the relay: its screen server (frames of a busy screen,
// 50 a second, each stamped with its grab time) and its relay client, which
// answers every API request with `body`.
class Computer {
public:
    Computer(const QString& token, const QString& body) : token(token) {
        ScreenServer::Options o;
        o.badge = false;
        o.locked = [] { return false; };
        o.loopbackOnly = true;
        o.makeSource = [] { return std::make_unique<remotetest::BusySource>(); };
        screen = std::make_unique<ScreenServer>(o);
        screen->apply(true, token, 0);
        EXPECT_TRUE(waitUntil([&] { return screen->running(); }, 15000));
        host.setHandler([body](const QString&, const QString& path, const QMap<QString, QString>&) {
            return std::tuple<int, QString, QString>{200, "application/json", body + path};
        });
        host.apply(true, token, screen->listeningPort(), RelayHost::base());
    }
    bool waitConnected(int ms = 20000) {
        return waitUntil([&] { return host.connected(); }, ms);
    }

    QString token;
    std::unique_ptr<ScreenServer> screen;
    RelayHost host;
};

// Asks through the relay and waits for the answer's body.
inline QString ask(remotetest::TestPhone& phone, const QString& path, quint64 seq) {
    const size_t before = phone.of(ScreenCrypto::Kind::apiResponse).size();
    phone.sendRaw(ScreenCrypto::Kind::apiRequest, seq,
                  QJsonDocument(QJsonObject{{"id", int(seq)}, {"p", path}}).toJson(QJsonDocument::Compact));
    if (!phone.waitFor(ScreenCrypto::Kind::apiResponse, before + 1)) return QStringLiteral("(no answer)");
    const auto answer = QJsonDocument::fromJson(phone.of(ScreenCrypto::Kind::apiResponse).back().payload).object();
    return answer.value("b").toString();
}

// Lets this process hold `wanted` descriptors when the system allows it.
inline bool raiseFileLimit(rlim_t wanted) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
    if (r.rlim_cur >= wanted) return true;
    r.rlim_cur = std::min(wanted, r.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur >= wanted;
}

}  // namespace relaytest
