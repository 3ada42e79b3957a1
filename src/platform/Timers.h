#pragma once
// One seam for timeouts of seconds: the application runs them on Qt's timers,
// tests on a clock of their own that they move forward by hand, so that no
// test waits for a real delay.

#include <QObject>
#include <functional>

class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Calls `fn` once, on `context`'s thread, `ms` from now, unless `context`
    // has been destroyed by then.
    virtual void singleShot(int ms, const QObject* context, std::function<void()> fn) = 0;

    // Qt's timers: what the application uses.
    static TimerSource& system();
};
