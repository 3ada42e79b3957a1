#include "platform/Timers.h"

#include <QTimer>

namespace {

class QtTimers final : public TimerSource {
public:
    void singleShot(int ms, const QObject* context, std::function<void()> fn) override {
        QTimer::singleShot(ms, context, std::move(fn));
    }
};

}  // namespace

TimerSource& TimerSource::system() {
    static QtTimers timers;
    return timers;
}
