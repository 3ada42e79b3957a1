#pragma once
// Short alerts to the paired phone through the push service: sleep and wake,
// low battery, a CPU that stays busy or hot, and the end of keep awake.
//
// Alerts go out only while remote control is allowed and the remote server
// runs, never in demo mode and never without a pairing code. Everything runs
// on the main thread; a push never blocks it.
//
// Sleep and wake come from logind's PrepareForSleep. While the observers are
// registered and alerts are enabled Vorla holds a "sleep" delay lock, so the
// sleep alert can leave before the machine sleeps; the lock goes once that
// push is over (at once when it cannot be sent) and is taken again on wake.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Defaults;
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

    // Remote control allowed and the remote server running.
    bool enabled() const;

    // Where an alert goes once it passed the checks: by default a POST to the
    // push service. `done` gets whether it arrived (tests replace it).
    using Sender = std::function<void(const QString& kind, const QString& title, const QString& body, double timeout,
                                      std::function<void(bool)> done)>;
    void setSender(Sender sender) { m_sender = std::move(sender); }

    // Sends one alert: false at once when alerts are off, in demo mode or
    // without a pairing code; otherwise true exactly when the push service
    // answered status 200 within `timeout` seconds. `done` runs once, on the
    // main thread, possibly before `send` returns.
    void send(const QString& kind, const QString& title, const QString& body, double timeout,
              std::function<void(bool)> done = {});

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

signals:
    // The sleep alert is over (sent or not) and the delay lock was let go.
    void sleepHandled();

private slots:
    void prepareForSleep(bool start);

private:
    double now() const { return m_clock(); }
    void post(const QString& kind, const QString& title, const QString& body, double timeout,
              std::function<void(bool)> done);
    void wakeAttempt(int index);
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
    int m_wakeRound = 0;
    QList<int> m_wakeDelaysMs{4000, 10000, 30000};
};
