#include "remote/relay/ReplayGuard.h"

#include "platform/Crypto.h"

#include <QHashFunctions>
#include <cstring>

ReplayGuard& ReplayGuard::shared() {
    static ReplayGuard* instance = new ReplayGuard();
    return *instance;
}

size_t ReplayGuard::KeyHash::operator()(const Key& k) const noexcept { return qHashBits(k.data(), k.size()); }

ReplayGuard::Key ReplayGuard::keyOf(const QByteArray& nonce) {
    Key k{};
    const QByteArray bytes = nonce.size() < int(k.size()) ? nonce : Crypto::sha256(nonce).left(int(k.size()) - 1);
    std::memcpy(k.data(), bytes.constData(), size_t(bytes.size()));
    // The last byte tells a short nonce from a digest, and nonces of different lengths apart.
    k.back() = nonce.size() < int(k.size()) ? char(nonce.size()) : char(0x7f);
    return k;
}

bool ReplayGuard::accept(const QByteArray& nonce) {
    if (nonce.isEmpty()) return false;
    const Key key = keyOf(nonce);
    QMutexLocker guard(&m_lock);
    if (!m_seen.insert(key).second) return false;
    m_order.push_back(key);
    while (int(m_order.size()) > m_capacity) {
        m_seen.erase(m_order.front());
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
