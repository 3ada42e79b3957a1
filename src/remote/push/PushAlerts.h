#pragma once
// Short alerts: sleep and wake, low battery, a CPU that stays busy or hot,
// and the end of keep awake. The rules decide once; each alert then goes to
// every destination that is on:
// - the push service of the paired phone app, while remote control is
//   allowed and the remote server runs, and a pairing code exists;
// - an ntfy topic, whenever "pushURL" is set (Ntfy.h).
// Never in demo mode. Everything runs on the main thread; a push never blocks it.
//
// Sleep and wake come from logind's PrepareForSleep. While the observers are
// registered and a destination is on Vorla holds a "sleep" delay lock, so the
// sleep alert can leave before the machine sleeps; the lock goes once every
// destination is done with it (sent or given up; at once when none is on) and
// is taken again only after the wake. An alert made while the machine sleeps
// waits for the wake. After the wake each destination gets the wake alert,
// and what waited, in up to three attempts of its own.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class Defaults;
namespace Ntfy {
struct Answer;
}
class Inhibitors;
class InhibitorFd;
class QNetworkAccessManager;
class Store;

class PushAlerts : public QObject {
    Q_OBJECT
public:
    // Reads "remoteControl", "demoMode" and the pairing code from `settings`.
    // The remote service owns the application's one.
    explicit PushAlerts(Defaults& settings, QObject* parent = nullptr);
    ~PushAlerts() override;

    // Seconds on any steady scale; the wall clock by default.
    using Clock = std::function<double()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Waits before each wake attempt, in milliseconds: 4, 10 and 30 s (tests shorten them).
    void setWakeDelays(QList<int> delaysMs) { m_wakeDelaysMs = std::move(delaysMs); }

    // The store whose host name the alerts name; `check` sets it too.
    void setStore(Store* store) { m_store = store; }
    // Whether the remote server runs (the remote service keeps it told).
    void setServing(bool serving) { m_serving = serving; }

    // Where alerts go, each with rules of its own for retries and the sleep lock.
    enum Destination { PushService, NtfyTopic };
    static constexpr int kDestinations = 2;
    // Remote control allowed, the remote server running (push service), or
    // "pushURL" set (ntfy); never in demo mode.
    bool destinationOn(Destination d) const;
    // Any destination is on.
    bool enabled() const;

    // Where a push-service alert goes once it passed the checks: by default a
    // POST to the push service. `done` gets whether it arrived (tests replace it).
    using Sender = std::function<void(const QString& kind, const QString& title, const QString& body, double timeout,
                                      std::function<void(bool)> done)>;
    void setSender(Sender sender) { m_sender = std::move(sender); }

    // Sends one alert to every destination that is on: false at once when
    // none is; otherwise true exactly when each took it (the push service
    // answered 200, the topic 200) within `timeout` seconds. While the
    // machine sleeps the alert waits for the wake. `done` runs once, on the
    // main thread, possibly before `send` returns.
    void send(const QString& kind, const QString& title, const QString& body, double timeout,
              std::function<void(bool)> done = {});
    // The "Send a test alert" button: one "test" alert to the ntfy topic alone.
    void sendTest();

    // What the ntfy topic answered for the last alert (Ntfy::describe).
    const Ntfy::Answer& ntfyAnswer() const { return *m_ntfyAnswer; }

    // Registers the sleep and wake observers once, on the system bus (or the
    // given bus, for tests).
    void observe();
    void observe(QDBusConnection system);

    // After every sampling pass: the battery, CPU and temperature rules.
    void check(Store& store);

    // The notify address under the push base.
    static QString notifyAddress();
    // The five-string body of one alert (compact JSON).
    static QByteArray requestBody(const QString& token, const QString& kind, const QString& title, const QString& body);

    // The rule state, for tests.
    bool lowBatterySent() const { return m_lowBatterySent; }
    bool holdsSleepLock() const;

    // Seconds the sleep alert may take; below logind's default delay limit of 5 s.
    static constexpr double kSleepTimeout = 3;
    static constexpr double kTimeout = 10;

    // Between PrepareForSleep(true) and PrepareForSleep(false).
    bool sleeping() const { return m_sleeping; }

signals:
    // The sleep alert is over (sent or not) and the delay lock was let go.
    void sleepHandled();
    // The ntfy topic answered an alert (or could not be reached).
    void ntfyAnswered();

private slots:
    void prepareForSleep(bool start);

private:
    double now() const { return m_clock(); }
    struct Alert {
        QString kind, title, body;
        double timeout = 0;
        std::function<void(bool)> done;
    };
    // One alert to one destination, now.
    void deliver(Destination d, const QString& kind, const QString& title, const QString& body, double timeout,
                 std::function<void(bool)> done);
    void post(const QString& kind, const QString& title, const QString& body, double timeout,
              std::function<void(bool)> done);
    void publish(const QString& kind, const QString& title, const QString& body, double timeout,
                 std::function<void(bool)> done);
    // Attempt `index` after a wake for `d`: its queue in order, what fails kept for the next.
    void wakeAttempt(Destination d, int index);
    void deliverQueue(Destination d, int index, int round);
    struct Attempt {
        int index = 0, round = 0;
        QList<Alert> rest, failed;
    };
    void deliverNext(Destination d, const std::shared_ptr<Attempt>& attempt);
    void takeSleepLock();
    void releaseSleepLock();

    bool m_lowBatterySent = false;
    std::optional<double> m_cpuHighSince;
    std::optional<double> m_tempHighSince;
    std::optional<double> m_lastLoadAlert;
    bool m_observing = false;

    Defaults& m_settings;
    Clock m_clock;
    Store* m_store = nullptr;
    bool m_serving = false;
    Sender m_sender;
    QNetworkAccessManager* m_net = nullptr;
    std::shared_ptr<Inhibitors> m_inhibitors;
    std::unique_ptr<InhibitorFd> m_sleepLock;
    bool m_lockRequested = false;
    bool m_sleeping = false;
    // Per destination: what waits for the wake (the wake alert first), and
    // which wake the attempts belong to.
    std::array<QList<Alert>, kDestinations> m_waiting;
    std::array<int, kDestinations> m_wakeRound{};
    std::unique_ptr<Ntfy::Answer> m_ntfyAnswer;
    QList<int> m_wakeDelaysMs{4000, 10000, 30000};
};
