// Volume actions call the audio tool's hook on a worker thread, while the
// hooks can be replaced on the main thread (at start-up, and in tests).

#include "remote/http/RemoteActions.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

TEST(RemoteActionsHooks, NewHooksWaitForTheAudioCallInProgress) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool opened = false;
    RemoteActions::Hooks first;
    first.pactl = [&](const QStringList&) {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return opened; });
        return QStringLiteral("Volume: front-left: 32768 /  50% / -18.06 dB");
    };
    RemoteActions::setHooks(first);
    std::thread action([] { RemoteActions::performAudio(QStringLiteral("volume.up"), {}); });
    bool started = false;
    {
        std::unique_lock lock(m);
        started = cv.wait_for(lock, 10s, [&] { return entered; });
    }
    EXPECT_TRUE(started) << "the volume action never reached the audio tool";

    // The audio call ends a moment after the hooks are given: replacing them
    // must wait for it rather than swap the hook it is running.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(m);
        opened = true;
        cv.notify_all();
    });
    RemoteActions::Hooks second;
    second.pactl = [](const QStringList&) { return QString(); };
    RemoteActions::setHooks(second);
    bool endedFirst = false;
    {
        std::lock_guard lock(m);
        endedFirst = opened;
    }
    EXPECT_TRUE(endedFirst) << "the hooks were replaced while a volume action was calling them";
    opener.join();
    action.join();
    RemoteActions::setHooks({});
}
