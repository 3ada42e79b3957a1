#pragma once
// The administrator command on its way (lid-closed mode, the sleep settings).
//
// `begin` turns `busy` on and hands the command a token; only the newest
// token ends it, so an older command that answers late leaves the flag to
// the newer one. A prompt left open or a hung helper cannot keep `busy` on:
// kLimitSeconds after the start it ends by itself, the command's failure text
// becomes the outcome line and its token is given up. Main thread only.

#include "power/PowerPublisher.h"

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class BusyToken {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr double kLimitSeconds = 120;

    struct State {
        bool busy = false;
        bool operator==(const State&) const = default;
    };

    BusyToken(PowerPublisher& publish, OutcomeLine& outcome, Clock clock);

    const State& state() const { return m_state; }
    // Shows `state` as published (tests, the render tool); no command runs.
    void setState(const State& state) { m_publish.set(m_state, state); }

    // A command starts; `failure` is the outcome line should the limit end it.
    int begin(const QString& failure);
    // True while `token` is the newest command and was not given up.
    bool current(int token) const { return token == m_token; }
    // The command of `token` answered: busy ends if it is the newest.
    void end(int token);
    // Ends `busy` once the newest command is older than the limit (once a
    // second while busy, and on every check of the session).
    void checkLimit();

private:
    PowerPublisher& m_publish;
    OutcomeLine& m_outcome;
    Clock m_clock;
    State m_state;
    int m_token = 0;
    std::optional<QDateTime> m_since;
    QString m_failure;
    QTimer m_timer;
};
