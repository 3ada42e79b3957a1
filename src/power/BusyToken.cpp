#include "power/BusyToken.h"

#include "platform/Log.h"

BusyToken::BusyToken(PowerPublisher& publish, OutcomeLine& outcome, Clock clock)
    : m_publish(publish), m_outcome(outcome), m_clock(std::move(clock)) {
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { checkLimit(); });
}

int BusyToken::begin(const QString& failure) {
    m_since = m_clock();
    m_failure = failure;
    m_timer.start();
    m_publish.set(m_state.busy, true);
    return ++m_token;
}

void BusyToken::end(int token) {
    if (token != m_token) return;
    m_since.reset();
    m_timer.stop();
    m_publish.set(m_state.busy, false);
}

void BusyToken::checkLimit() {
    if (!m_state.busy || !m_since || m_since->msecsTo(m_clock()) < qint64(kLimitSeconds * 1000)) return;
    qCDebug(lcPower) << "administrator command gave no answer; busy ends";
    ++m_token;
    m_since.reset();
    m_timer.stop();
    m_publish.change([&] {
        m_publish.set(m_state.busy, false);
        m_outcome.set(m_failure);
    });
}
