#pragma once
// A clock the test moves forward by hand for code that takes a TimerSource:
// timeouts of seconds run at once, in the order they fall due, and never
// depend on how busy the machine is.

#include "platform/Timers.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <vector>

class FakeTimers : public TimerSource {
public:
    void singleShot(int ms, const QObject* context, std::function<void()> fn) override {
        m_due.push_back({m_now + std::max(ms, 0), m_next++, QPointer<const QObject>(context), std::move(fn)});
    }

    // Moves the clock forward by `ms`, running each timeout that falls due on
    // the way (those the timeouts themselves start too), and then the event
    // loop's queued work.
    void advance(qint64 ms) {
        const qint64 until = m_now + ms;
        for (;;) {
            const auto next = std::min_element(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) {
                return a.at != b.at ? a.at < b.at : a.order < b.order;
            });
            if (next == m_due.end() || next->at > until) break;
            Due due = std::move(*next);
            m_due.erase(next);
            m_now = due.at;
            if (due.context) due.fn();
        }
        m_now = until;
        QCoreApplication::processEvents();
    }
    qint64 now() const { return m_now; }

private:
    struct Due {
        qint64 at;
        quint64 order;
        QPointer<const QObject> context;
        std::function<void()> fn;
    };
    std::vector<Due> m_due;
    qint64 m_now = 0;
    quint64 m_next = 0;
};
