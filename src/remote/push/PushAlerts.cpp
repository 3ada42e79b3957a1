#include "remote/push/PushAlerts.h"

#include "metrics/Store.h"
#include "platform/Crypto.h"
#include "platform/Defaults.h"
#include "platform/Inhibitors.h"
#include "platform/Log.h"
#include "platform/OutsideAddresses.h"
#include "remote/RemoteSettings.h"
#include "remote/push/Ntfy.h"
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
#include <utility>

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
    : QObject(parent),
      m_settings(settings),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }),
      m_ntfyAnswer(std::make_unique<Ntfy::Answer>()) {}

PushAlerts::~PushAlerts() = default;

bool PushAlerts::destinationOn(Destination d) const {
    if (m_settings.flag(Settings::Key::DemoMode)) return false;
    if (d == PushService) return m_serving && m_settings.flag(Settings::Key::RemoteControl);
    return !m_settings.text(Settings::Key::PushURL).trimmed().isEmpty();
}

bool PushAlerts::enabled() const { return destinationOn(PushService) || destinationOn(NtfyTopic); }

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
    QList<Destination> on;
    for (Destination d : {PushService, NtfyTopic})
        if (destinationOn(d)) on << d;
    if (on.isEmpty()) {
        done(false);
        return;
    }
    // Over once every destination is: true when each took it.
    struct Tally {
        int left;
        bool all = true;
        std::function<void(bool)> done;
    };
    auto tally = std::make_shared<Tally>(Tally{int(on.size()), true, std::move(done)});
    auto one = [tally](bool ok) {
        tally->all = tally->all && ok;
        if (--tally->left == 0) tally->done(tally->all);
    };
    for (Destination d : on) {
        if (m_sleeping) {
            // The network is going or gone: this goes out after the wake.
            m_waiting[d].append({kind, title, body, timeout, one});
            continue;
        }
        deliver(d, kind, title, body, timeout, one);
    }
}

void PushAlerts::sendTest() {
    const QString host = m_store ? m_store->hostName() : QString();
    publish(QStringLiteral("test"), QStringLiteral("Test alert"),
            QStringLiteral("Alerts from ") + host + QStringLiteral(" reach you here."), kTimeout, [](bool) {});
}

void PushAlerts::deliver(Destination d, const QString& kind, const QString& title, const QString& body, double timeout,
                         std::function<void(bool)> done) {
    if (d == NtfyTopic) {
        publish(kind, title, body, timeout, std::move(done));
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

void PushAlerts::publish(const QString& kind, const QString& title, const QString& body, double timeout,
                         std::function<void(bool)> done) {
    // Neither the address (on ntfy.sh the topic name is the password) nor the
    // token is ever logged.
    const QUrl topic = Ntfy::topicUrl(m_settings.text(Settings::Key::PushURL));
    if (!topic.isValid()) {
        *m_ntfyAnswer = Ntfy::Answer{Ntfy::Answer::BadAddress, 0, {}};
        emit ntfyAnswered();
        done(false);
        return;
    }
    if (!m_net) m_net = new QNetworkAccessManager(this);
    const QNetworkRequest request =
        Ntfy::request(topic, m_settings.text(Settings::Key::PushToken), kind, L(title), timeout);
    QNetworkReply* reply = m_net->post(request, body.toUtf8());
    QPointer<PushAlerts> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, kind, done = std::move(done)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const Ntfy::Answer answer = Ntfy::answerOf(status.isValid() ? status.toInt() : 0, reply->read(64 * 1024));
        if (answer.kind != Ntfy::Answer::Sent)
            qCDebug(lcRemote) << "ntfy" << kind << "failed:" << answer.status << reply->error();
        if (self) {
            *self->m_ntfyAnswer = answer;
            emit self->ntfyAnswered();
        }
        done(answer.kind == Ntfy::Answer::Sent);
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
        if (m_sleeping) return;
        QPointer<PushAlerts> self(this);
        const QString host = m_store ? m_store->hostName() : QString();
        // Sent before the flag is up: only this one alert leaves now.
        send(QStringLiteral("sleep"), QStringLiteral("Computer is going to sleep"),
             host + QStringLiteral(" is going to sleep."), kSleepTimeout, [self](bool) {
                 if (!self) return;
                 // Every destination is over, sent or not: sleep may go on.
                 self->releaseSleepLock();
                 emit self->sleepHandled();
             });
        m_sleeping = true;
        return;
    }
    m_sleeping = false;
    if (enabled()) takeSleepLock();
    const QString host = m_store ? m_store->hostName() : QString();
    for (Destination d : {PushService, NtfyTopic}) {
        QList<Alert> queue = std::exchange(m_waiting[d], {});
        if (!destinationOn(d)) {
            // Turned off while the machine slept: what waited goes nowhere.
            for (const Alert& a : queue)
                if (a.done) a.done(false);
            continue;
        }
        queue.prepend({QStringLiteral("wake"), QStringLiteral("Computer is awake"), host + QStringLiteral(" woke up."),
                       kTimeout, nullptr});
        m_waiting[d] = queue;
        ++m_wakeRound[d];
        wakeAttempt(d, 0);
    }
}

void PushAlerts::wakeAttempt(Destination d, int index) {
    // The network usually needs a few seconds after a wake, hence the waits.
    const int round = m_wakeRound[d];
    if (index >= m_wakeDelaysMs.size()) {
        // Given up: what still waits is told it did not arrive.
        for (const Alert& a : std::exchange(m_waiting[d], {}))
            if (a.done) a.done(false);
        return;
    }
    QPointer<PushAlerts> self(this);
    QTimer::singleShot(m_wakeDelaysMs[index], this, [self, d, index, round] {
        if (!self || round != self->m_wakeRound[d]) return;
        self->deliverQueue(d, index, round);
    });
}

// One attempt: the waiting alerts one after the other, in order. The ones
// that did not arrive wait for the next attempt.
void PushAlerts::deliverQueue(Destination d, int index, int round) {
    auto attempt = std::make_shared<Attempt>();
    attempt->index = index;
    attempt->round = round;
    attempt->rest = std::exchange(m_waiting[d], {});
    deliverNext(d, attempt);
}

void PushAlerts::deliverNext(Destination d, const std::shared_ptr<Attempt>& attempt) {
    if (attempt->round != m_wakeRound[d]) return;
    if (attempt->rest.isEmpty()) {
        // Anything made meanwhile stays behind what failed.
        m_waiting[d] = attempt->failed + m_waiting[d];
        if (!m_waiting[d].isEmpty()) wakeAttempt(d, attempt->index + 1);
        return;
    }
    const Alert a = attempt->rest.takeFirst();
    QPointer<PushAlerts> self(this);
    deliver(d, a.kind, a.title, a.body, a.timeout, [self, d, a, attempt](bool ok) {
        if (!self || attempt->round != self->m_wakeRound[d]) return;
        if (ok) {
            if (a.done) a.done(true);
        } else {
            attempt->failed.append(a);
        }
        // Queued: a sender may answer before `deliver` returns.
        QTimer::singleShot(0, self, [self, d, attempt] {
            if (self) self->deliverNext(d, attempt);
        });
    });
}

void PushAlerts::takeSleepLock() {
    // Never while the machine is going to sleep: a delay lock taken then would
    // hold up the suspend it is too late to tell the phone about.
    if (!m_inhibitors || holdsSleepLock() || m_lockRequested || m_sleeping) return;
    m_lockRequested = true;
    QPointer<PushAlerts> self(this);
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    auto task = inhibitors->inhibit(QStringLiteral("sleep"), QStringLiteral("Vorla"),
                                    QStringLiteral("Sending the sleep alert before sleeping"), QStringLiteral("delay"));
    task.then([self, inhibitors](std::optional<InhibitorFd> fd) {
        if (!self) return;
        self->m_lockRequested = false;
        if (!fd) {
            qCDebug(lcRemote) << "no sleep delay lock";
            return;
        }
        // Alerts turned off, or sleep began, while logind answered: the lock closes here.
        if (!self->enabled() || self->m_sleeping) return;
        self->m_sleepLock = std::make_unique<InhibitorFd>(std::move(*fd));
    });
}

void PushAlerts::releaseSleepLock() { m_sleepLock.reset(); }
