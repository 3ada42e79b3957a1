#pragma once
// Nonces of the hello and API-request boxes already accepted under the current
// pairing code. Sequence numbers restart with every connection, so without
// this a recorded hello (and what followed it) could be played again on a new
// connection. The set is bounded: the oldest nonce is forgotten first.
//
// Thread-safe: the screen server and the relay sessions share one guard.

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <deque>

class ReplayGuard {
public:
    explicit ReplayGuard(int capacity = 4096) : m_capacity(capacity > 0 ? capacity : 1) {}

    // The one guard the screen server and the relay share.
    static ReplayGuard& shared();

    // True the first time a nonce is seen (and remembers it); false for a
    // repeat, which the caller must refuse. An empty nonce is never accepted.
    bool accept(const QByteArray& nonce);
    // Forgets every nonce: call when the pairing code changes, since boxes
    // sealed under the old code no longer open anyway.
    void clear();
    int size() const;
    int capacity() const { return m_capacity; }

private:
    mutable QMutex m_lock;
    QSet<QByteArray> m_seen;
    std::deque<QByteArray> m_order;
    int m_capacity;
};
