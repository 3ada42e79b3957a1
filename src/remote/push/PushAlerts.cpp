#include "remote/push/PushAlerts.h"

#include "metrics/Store.h"
#include "platform/Crypto.h"
#include "platform/Defaults.h"
#include "platform/Inhibitors.h"
#include "platform/Log.h"
#include "platform/OutsideAddresses.h"
#include "remote/RemoteSettings.h"
#include "ui/Localized.h"

#include <QDBusError>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {
constexpr double kBusyLoad = 0.9;
constexpr double kHotCelsius = 95;
constexpr double kBusySeconds = 300;
constexpr double kHotSeconds = 120;
constexpr double kLoadCooldown = 1800;
constexpr int kLowBattery = 20;
constexpr int kRearmBattery = 25;
}  // namespace

PushAlerts::PushAlerts(Defaults& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_clock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }) {}

PushAlerts::~PushAlerts() = default;

bool PushAlerts::enabled() const { return m_serving && m_settings.flag(Settings::Key::RemoteControl); }

bool PushAlerts::holdsSleepLock() const { return m_sleepLock && m_sleepLock->valid(); }

QString PushAlerts::notifyAddress() { return pushBase() + QStringLiteral("/vorla/push/notify"); }

QByteArray PushAlerts::requestBody(const QString& token, const QString& kind, const QString& title,
                                   const QString& body) {
    const Crypto::PairingIds ids = Crypto::pairingIds(token);
    const QJsonObject object{{QStringLiteral("pair"), ids.pair},
                             {QStringLiteral("key"), ids.key},
                             {QStringLiteral("kind"), kind},
                             {QStringLiteral("title"), title},
                             {QStringLiteral("body"), body}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void PushAlerts::send(const QString& kind, const QString& title, const QString& body, double timeout,
                      std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (!enabled() || m_settings.flag(Settings::Key::DemoMode)) {
        done(false);
        return;
    }
    if (m_sender) {
        m_sender(kind, title, body, timeout, std::move(done));
        return;
    }
    post(kind, title, body, timeout, std::move(done));
}

void PushAlerts::post(const QString& kind, const QString& title, const QString& body, double timeout,
                      std::function<void(bool)> done) {
    const QString token = RemoteSettings::pairingCode(m_settings);
    if (token.isEmpty()) {
        done(false);
        return;
    }
    const QUrl url(notifyAddress());
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        qCWarning(lcRemote) << "push address is not usable:" << url.toString();
        done(false);
        return;
    }
    if (!m_net) m_net = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(int(timeout * 1000));
    QNetworkReply* reply = m_net->post(request, requestBody(token, kind, L(title), body));
    connect(reply, &QNetworkReply::finished, this, [reply, kind, done = std::move(done)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool ok = status.isValid() && status.toInt() == 200;
        if (!ok) qCDebug(lcRemote) << "push" << kind << "failed:" << status.toInt() << reply->errorString();
        done(ok);
    });
}

void PushAlerts::check(Store& store) {
    m_store = &store;
    if (!enabled()) {
        m_lowBatterySent = false;
        m_cpuHighSince.reset();
        m_tempHighSince.reset();
        // Nothing to tell the phone: sleep need not wait for us.
        releaseSleepLock();
        return;
    }
    takeSleepLock();
    const double t = now();
    if (store.battery()) {
        const BatterySample& b = *store.battery();
        if (b.onAC) {
            m_lowBatterySent = false;
        } else if (b.percent <= kLowBattery) {
            if (!m_lowBatterySent) {
                m_lowBatterySent = true;
                send(QStringLiteral("battery"), QStringLiteral("Battery low"),
                     store.hostName() + QStringLiteral(" is at ") + QString::number(b.percent) +
                         QStringLiteral("%. Plug it in soon."),
                     kTimeout);
            }
        } else if (b.percent >= kRearmBattery) {
            m_lowBatterySent = false;
        }
    }

    if (store.cpu().total >= kBusyLoad) {
        if (!m_cpuHighSince) m_cpuHighSince = t;
    } else {
        m_cpuHighSince.reset();
    }
    const std::optional<double> temp = store.cpuTemp();
    if (temp && *temp >= kHotCelsius) {
        if (!m_tempHighSince) m_tempHighSince = t;
    } else {
        m_tempHighSince.reset();
    }

    if (m_lastLoadAlert && t - *m_lastLoadAlert <= kLoadCooldown) return;
    if (m_cpuHighSince && t - *m_cpuHighSince >= kBusySeconds) {
        m_lastLoadAlert = t;
        send(QStringLiteral("load"), QStringLiteral("CPU busy"),
             store.hostName() + QStringLiteral(" has been above 90% CPU for 5 minutes."), kTimeout);
        return;
    }
    if (m_tempHighSince && t - *m_tempHighSince >= kHotSeconds && temp) {
        m_lastLoadAlert = t;
        const auto degrees = static_cast<long long>(std::trunc(*temp));
        send(QStringLiteral("load"), QStringLiteral("Computer running hot"),
             store.hostName() + QStringLiteral(" CPU is at ") + QString::number(degrees) + QStringLiteral("°C."),
             kTimeout);
    }
}

void PushAlerts::observe() { observe(QDBusConnection::systemBus()); }

void PushAlerts::observe(QDBusConnection system) {
    if (m_observing) return;
    m_observing = true;
    m_inhibitors = std::make_shared<Inhibitors>(system, QDBusConnection(QString()));
    const bool ok = system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                   this, SLOT(prepareForSleep(bool)));
    if (!ok) qCDebug(lcRemote) << "no sleep notifications:" << system.lastError().message();
    if (enabled()) takeSleepLock();
}

void PushAlerts::prepareForSleep(bool start) {
    if (start) {
        QPointer<PushAlerts> self(this);
        const QString host = m_store ? m_store->hostName() : QString();
        send(QStringLiteral("sleep"), QStringLiteral("Computer is going to sleep"),
             host + QStringLiteral(" is going to sleep."), kSleepTimeout, [self](bool) {
                 if (!self) return;
                 // Over, sent or not: sleep may go on.
                 self->releaseSleepLock();
                 emit self->sleepHandled();
             });
        return;
    }
    if (enabled()) takeSleepLock();
    wakeAttempt(0);
}

void PushAlerts::wakeAttempt(int index) {
    // The network usually needs a few seconds after a wake, hence the waits.
    if (index >= m_wakeDelaysMs.size()) return;
    const int round = index == 0 ? ++m_wakeRound : m_wakeRound;
    QPointer<PushAlerts> self(this);
    QTimer::singleShot(m_wakeDelaysMs[index], this, [self, index, round] {
        if (!self || round != self->m_wakeRound) return;
        const QString host = self->m_store ? self->m_store->hostName() : QString();
        self->send(QStringLiteral("wake"), QStringLiteral("Computer is awake"), host + QStringLiteral(" woke up."),
                   kTimeout, [self, index, round](bool ok) {
                       if (self && !ok && round == self->m_wakeRound) self->wakeAttempt(index + 1);
                   });
    });
}

void PushAlerts::takeSleepLock() {
    if (!m_inhibitors || holdsSleepLock() || m_lockRequested) return;
    m_lockRequested = true;
    QPointer<PushAlerts> self(this);
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    auto task =
        inhibitors->inhibit(QStringLiteral("sleep"), QStringLiteral("Vorla"),
                            QStringLiteral("Telling the paired phone before sleeping"), QStringLiteral("delay"));
    task.then([self, inhibitors](std::optional<InhibitorFd> fd) {
        if (!self) return;
        self->m_lockRequested = false;
        if (!fd) {
            qCDebug(lcRemote) << "no sleep delay lock";
            return;
        }
        // Alerts turned off while logind answered: the lock closes here.
        if (!self->enabled()) return;
        self->m_sleepLock = std::make_unique<InhibitorFd>(std::move(*fd));
    });
}

void PushAlerts::releaseSleepLock() { m_sleepLock.reset(); }
