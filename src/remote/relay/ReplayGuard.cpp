#include "remote/relay/ReplayGuard.h"

ReplayGuard& ReplayGuard::shared() {
    static ReplayGuard* instance = new ReplayGuard();
    return *instance;
}

bool ReplayGuard::accept(const QByteArray& nonce) {
    if (nonce.isEmpty()) return false;
    QMutexLocker guard(&m_lock);
    if (m_seen.contains(nonce)) return false;
    m_seen.insert(nonce);
    m_order.push_back(nonce);
    while (int(m_order.size()) > m_capacity) {
        m_seen.remove(m_order.front());
        m_order.pop_front();
    }
    return true;
}

void ReplayGuard::clear() {
    QMutexLocker guard(&m_lock);
    m_seen.clear();
    m_order.clear();
}

int ReplayGuard::size() const {
    QMutexLocker guard(&m_lock);
    return int(m_order.size());
}
