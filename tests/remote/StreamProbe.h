#pragma once
// A screen that never stops changing, and a reader of its frames at the far
// end of a raw socket: together they show how old the frames are that reach
// a phone after it has stalled.

#include "RawWebSocket.h"

#include "platform/Crypto.h"
#include "remote/screen/ScreenCapture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace remotetest {

inline qint64 steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A frame whenever the gate lets one through, 50 times a second, each
// carrying the steady-clock time of its grab in its first bytes.
class BusySource : public FrameSource {
public:
    static constexpr int frameBytes = 100 * 1024;
    ~BusySource() override { stop(); }
    void start(SizeFn onSize, FrameFn onFrame, WantsFn wants, ProblemFn) override {
        onSize(QSize(1280, 720));
        m_thread = std::thread([this, onFrame, wants] {
            while (!m_stop) {
                if (wants()) {
                    ScreenFrame f;
                    f.grabbedNs = steadyNowNs();
                    f.jpeg = QByteArray(frameBytes, 'f');
                    memcpy(f.jpeg.data(), &f.grabbedNs, sizeof f.grabbedNs);
                    onFrame(f);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop() override {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
};

inline qint64 grabbedNs(const ScreenCrypto::Opened& frame) {
    qint64 ns = 0;
    memcpy(&ns, frame.payload.constData(), sizeof ns);
    return ns;
}

// The screen's frames that reach a raw peer (a phone, or a relay that the
// phone stands behind), opened as they come.
struct FrameReader {
    rawws::Peer& peer;
    ScreenCrypto crypto;
    std::vector<ScreenCrypto::Opened> frames;
    size_t opened = 0;

    void read(int ms) {
        peer.read(ms);
        for (; opened < peer.messages.size(); ++opened)
            if (const auto m = crypto.open(peer.messages[opened].payload, ScreenCrypto::Dir::mac);
                m && m->kind == ScreenCrypto::Kind::frame)
                frames.push_back(*m);
    }
    // Reads until `count` frames have come.
    bool readFrames(size_t count) {
        for (int i = 0; i < 150 && frames.size() < count; ++i) read(100);
        return frames.size() >= count;
    }
    // Reads until a frame grabbed after `since` has come; how many frames
    // grabbed before it came meanwhile.
    int staleFrames(qint64 since) {
        const size_t before = frames.size();
        for (int i = 0; i < 150 && (frames.size() == before || grabbedNs(frames.back()) < since); ++i) read(100);
        EXPECT_TRUE(frames.size() > before && grabbedNs(frames.back()) > since) << "no frame of the later screen came";
        int stale = 0;
        for (size_t i = before; i < frames.size(); ++i) stale += grabbedNs(frames[i]) < since;
        return stale;
    }
};

}  // namespace remotetest
