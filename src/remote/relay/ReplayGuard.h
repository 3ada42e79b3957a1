#pragma once
// Nonces of the hello and API-request boxes already accepted under the current
// pairing code. Sequence numbers restart with every connection, so without
// this a recorded hello (and what followed it) could be played again on a new
// connection. The set is bounded: the oldest nonce is forgotten first.
//
// Thread-safe: the screen server and the relay sessions share one guard.
//
// The default capacity outlasts a page that asks once a second for more than
// eighteen hours; each nonce is kept in 16 bytes (plus the set's node), so a
// full guard holds about 3 MB.

#include <QByteArray>
#include <QMutex>
#include <array>
#include <deque>
#include <unordered_set>

class ReplayGuard {
public:
    static constexpr int defaultCapacity = 1 << 16;
    explicit ReplayGuard(int capacity = defaultCapacity) : m_capacity(capacity > 0 ? capacity : 1) {}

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
    // A nonce of up to 15 bytes with its length; a longer one by a digest of it.
    using Key = std::array<char, 16>;
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    static Key keyOf(const QByteArray& nonce);

    mutable QMutex m_lock;
    std::unordered_set<Key, KeyHash> m_seen;
    std::deque<Key> m_order;
    int m_capacity;
};
