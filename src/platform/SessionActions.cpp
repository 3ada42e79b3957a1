#include "platform/SessionActions.h"

#include "platform/Log.h"
#include "platform/Shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SessionActions {

namespace {

constexpr int kToolLimitMs = 2000;
const QString kSink = QStringLiteral("@DEFAULT_SINK@");

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

void screenSaverLock(const QString& sessionBus) {
    QDBusConnection(sessionBus)
        .asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Lock")));
}

// Calls without waiting; `onError` runs on the main thread when the call fails.
void callThen(const QString& bus, const QDBusMessage& msg, std::function<void(const QDBusMessage&)> onReply,
              std::function<void()> onError) {
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(msg));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, onReply, onError] {
        watcher->deleteLater();
        if (watcher->isError()) {
            qCWarning(lcRemote) << "logind call failed:" << watcher->error().message();
            if (onError) onError();
        } else if (onReply) {
            onReply(watcher->reply());
        }
    });
}

}  // namespace

void suspend(const QString& systemBus) {
    QDBusMessage msg = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("Suspend"));
    msg << false;
    callThen(systemBus, msg, nullptr, nullptr);
}

void lock(const QString& systemBus, const QString& sessionBus, const QString& sessionId) {
    auto fallback = [sessionBus] { screenSaverLock(sessionBus); };
    if (!sessionId.isEmpty()) {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("LockSession"));
        msg << sessionId;
        callThen(systemBus, msg, nullptr, fallback);
        return;
    }
    QDBusMessage msg =
        QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"));
    msg << uint(getpid());
    callThen(
        systemBus, msg,
        [systemBus, fallback](const QDBusMessage& reply) {
            const auto path = reply.arguments().value(0).value<QDBusObjectPath>().path();
            if (path.isEmpty()) return fallback();
            callThen(systemBus,
                     QDBusMessage::createMethodCall(kLogin1, path, QStringLiteral("org.freedesktop.login1.Session"),
                                                    QStringLiteral("Lock")),
                     nullptr, fallback);
        },
        fallback);
}

void suspend() { suspend(QDBusConnection::systemBus().name()); }

void lock() {
    lock(QDBusConnection::systemBus().name(), QDBusConnection::sessionBus().name(),
         qEnvironmentVariable("XDG_SESSION_ID"));
}

QString pactlPath() {
    const QString given = qEnvironmentVariable("VORLA_PACTL");
    if (!given.isEmpty()) return given;
    return QStandardPaths::findExecutable(QStringLiteral("pactl"));
}

QString pactl(const QStringList& args) {
    const QString path = pactlPath();
    return path.isEmpty() ? QString() : shell(path, args, kToolLimitMs);
}

Volume readVolume(const PactlRun& run) {
    const int volume = parseVolume(run({QStringLiteral("get-sink-volume"), kSink})).value_or(0);
    const bool muted = parseMute(run({QStringLiteral("get-sink-mute"), kSink})).value_or(false);
    return {volume, muted};
}

void setVolume(const PactlRun& run, int volume, bool muted) {
    run({QStringLiteral("set-sink-volume"), kSink, QString::number(volume) + u'%'});
    run({QStringLiteral("set-sink-mute"), kSink, muted ? QStringLiteral("1") : QStringLiteral("0")});
}

std::optional<int> parseVolume(const QString& out) {
    static const QRegularExpression re(QStringLiteral("([0-9]+)%"));
    const auto m = re.match(out);
    if (!m.hasMatch()) return std::nullopt;
    return std::clamp(m.captured(1).left(6).toInt(), 0, 100);
}

std::optional<bool> parseMute(const QString& out) {
    const QString t = out.trimmed().toLower();
    if (t == QLatin1String("mute: yes")) return true;
    if (t == QLatin1String("mute: no")) return false;
    return std::nullopt;
}

std::optional<QString> hardwareAddress(const QString& iface) {
    if (iface.isEmpty()) return std::nullopt;
    for (QChar c : iface)
        if (c.unicode() > 127 || !c.isLetterOrNumber()) return std::nullopt;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<QString> out;
    const QByteArray name = iface.toLatin1();
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // Loopback reports six zero bytes: it has no hardware address.
        if (ll->sll_halen == 6 && ll->sll_hatype != ARPHRD_LOOPBACK) {
            QStringList pairs;
            for (int i = 0; i < 6; ++i) pairs << QStringLiteral("%1").arg(ll->sll_addr[i], 2, 16, QLatin1Char('0'));
            out = pairs.join(u':');
        }
        break;
    }
    freeifaddrs(list);
    return out;
}

}  // namespace SessionActions
