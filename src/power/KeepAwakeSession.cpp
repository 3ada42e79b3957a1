#include "power/KeepAwakeSession.h"

#include "metrics/Store.h"
#include "platform/Defaults.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>

using Settings::Key;

namespace {
const QString kFinished = QString::fromUtf8("Keep awake finished - your computer can sleep again.");

std::optional<QDateTime> storedDate(const Defaults& d, Key key) {
    const QJsonValue v = d.value(Settings::name(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(v.toDouble() * 1000.0)));
}
void storeDate(Defaults& d, Key key, const std::optional<QDateTime>& date) {
    if (date)
        d.set(key, double(date->toMSecsSinceEpoch()) / 1000.0);
    else
        d.remove(key);
}
// Seconds from `a` to `b`, with fraction.
double secondsBetween(const QDateTime& a, const QDateTime& b) { return double(a.msecsTo(b)) / 1000.0; }
// Durations are kept within what a 64-bit count of milliseconds holds, with room to add.
constexpr double kMaxSeconds = 1e12;
double clampSeconds(double s) { return std::isfinite(s) ? std::clamp(s, -kMaxSeconds, kMaxSeconds) : 0.0; }
QDateTime plusSeconds(const QDateTime& t, double s) {
    return t.addMSecs(qint64(std::llround(clampSeconds(s) * 1000.0)));
}
const QString kConsumer = QStringLiteral("power");
}  // namespace

QString KeepAwakeSession::scopeLabel(Scope scope) {
    switch (scope) {
    case Scope::battery: return QString::fromUtf8("Battery only");
    case Scope::ac: return QString::fromUtf8("AC power only");
    case Scope::both: break;
    }
    return QString::fromUtf8("Battery & AC power");
}

std::optional<KeepAwakeSession::Scope> KeepAwakeSession::scopeFrom(const QString& label) {
    for (Scope s : allScopes())
        if (scopeLabel(s) == label) return s;
    return std::nullopt;
}

const QVector<KeepAwakeSession::Duration>& KeepAwakeSession::durations() {
    static const QVector<Duration> list{
        {QStringLiteral("15 min"), 900.0},         {QStringLiteral("30 min"), 1800.0},
        {QStringLiteral("1 hour"), 3600.0},        {QStringLiteral("2 hours"), 7200.0},
        {QStringLiteral("4 hours"), 14400.0},      {QStringLiteral("8 hours"), 28800.0},
        {QStringLiteral("12 hours"), 43200.0},     {QStringLiteral("24 hours"), 86400.0},
        {QStringLiteral("Forever"), std::nullopt},
    };
    return list;
}

KeepAwakeSession::KeepAwakeSession(Defaults& defaults, PowerPublisher& publish, OutcomeLine& outcome, Clock clock,
                                   Store& store, bool restore, std::function<void()> tick)
    : m_defaults(defaults), m_publish(publish), m_outcome(outcome), m_clock(std::move(clock)), m_store(store) {
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(tick));

    const Defaults& d = m_defaults;
    const double stored = d.number(Key::PowerDuration);
    m_duration = stored < 0 ? std::nullopt : std::optional<double>(clampSeconds(stored));
    m_keepDisplay = d.flag(Key::PowerDisplay);
    m_scope = scopeFrom(d.text(Key::PowerScope)).value_or(Scope::both);
    const double percent = d.number(Key::PowerStopBattery);
    m_stopAtBattery = (percent == std::floor(percent) && std::abs(percent) < 1e9) ? int(percent) : 10;

    if (restore && d.flag(Key::PowerActive)) {
        const auto end = storedDate(m_defaults, Key::PowerEnd);
        if (!end || *end > now()) {
            m_state.active = true;
            m_state.endDate = end;
            m_state.startDate = storedDate(m_defaults, Key::PowerStart);
        }
    }
    if (m_state.active) startTicking();
}

bool KeepAwakeSession::setDuration(std::optional<double> seconds) {
    if (seconds) seconds = clampSeconds(*seconds);
    m_defaults.set(Key::PowerDuration, seconds ? *seconds : -1.0);
    m_publish.set(m_duration, seconds);
    if (!m_state.active) return false;
    const QDateTime t = now();
    m_publish.change([&] {
        m_publish.set(m_state.startDate, t);
        m_publish.set(m_state.endDate, seconds ? std::optional<QDateTime>(plusSeconds(t, *seconds)) : std::nullopt);
    });
    persist();
    return true;
}

bool KeepAwakeSession::setKeepDisplay(bool on) {
    m_defaults.set(Key::PowerDisplay, on);
    if (m_keepDisplay == on) return false;
    m_publish.set(m_keepDisplay, on);
    return true;
}

void KeepAwakeSession::setScope(Scope scope) {
    m_defaults.set(Key::PowerScope, scopeLabel(scope));
    m_publish.set(m_scope, scope);
}

void KeepAwakeSession::setStopAtBattery(int percent) {
    m_defaults.set(Key::PowerStopBattery, percent);
    m_publish.set(m_stopAtBattery, percent);
}

void KeepAwakeSession::start() {
    const QDateTime t = now();
    m_publish.change([&] {
        m_outcome.set(std::nullopt);
        m_publish.set(m_state.active, true);
        m_publish.set(m_state.startDate, t);
        m_publish.set(m_state.endDate,
                      m_duration ? std::optional<QDateTime>(plusSeconds(t, *m_duration)) : std::nullopt);
    });
    persist();
    startTicking();
}

void KeepAwakeSession::end(const std::optional<QString>& reason) {
    m_publish.change([&] {
        m_publish.set(m_state, State());
        m_outcome.set(reason);
    });
    persist();
    m_timer.stop();
    m_store.setNeeds(Need(), kConsumer);
}

bool KeepAwakeSession::extend(double seconds) {
    if (!m_state.endDate) return false;
    m_publish.set(m_state.endDate, plusSeconds(*m_state.endDate, seconds));
    persist();
    return true;
}

KeepAwakeSession::Verdict KeepAwakeSession::evaluate() {
    if (m_state.active && m_state.endDate) {
        const double left = std::max(0.0, secondsBetween(now(), *m_state.endDate));
        m_publish.set(m_state.remaining, left);
        if (left == 0) return {kFinished};
    } else {
        m_publish.set(m_state.remaining, std::nullopt);
    }
    const std::optional<BatterySample>& b = m_store.battery();
    const bool onAC = !b || b->onAC;
    if (m_state.active && m_stopAtBattery > 0 && !onAC && b->percent <= m_stopAtBattery)
        return {QString::fromUtf8("Stopped: battery reached %1%.").arg(b->percent)};
    const bool allowed =
        m_scope == Scope::both || (m_scope == Scope::battery && !onAC) || (m_scope == Scope::ac && onAC);
    return {std::nullopt, m_state.active && allowed};
}

void KeepAwakeSession::persist() {
    m_defaults.set(Key::PowerActive, m_state.active);
    storeDate(m_defaults, Key::PowerEnd, m_state.endDate);
    storeDate(m_defaults, Key::PowerStart, m_state.startDate);
}

// The store reads the battery while a session runs: the battery stop and the
// power source need it.
void KeepAwakeSession::startTicking() {
    m_store.setNeeds(Metric::Battery, kConsumer);
    if (!m_timer.isActive()) m_timer.start();
}
