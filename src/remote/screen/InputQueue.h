#pragma once
// The viewer's input on a thread of its own ("vorla.screen.input"), between
// the screen server and its input sink. A sink may take its time: a key that
// may take a modifier waits for the desktop, a multiple click is spaced, a
// text that needs new keys waits until earlier ones can be bound again. None
// of that may hold the server's thread, which sends the frames, the beats and
// the pointer. Events are handled one at a time, in the order posted.
//
// The queue is used from one thread (the server's); the sink is made there
// and from then on touched only on the input thread, where it is also
// destroyed (the X server's sink keeps a timer of that thread).

#include "platform/InputEvent.h"
#include "platform/InputSink.h"

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class QObject;

class InputQueue {
public:
    explicit InputQueue(std::unique_ptr<InputSink> sink);
    // Cuts the event being handled short (InputSink::abandon), drops the
    // rest, releases what the events held and destroys the sink.
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Any thread the sink's lock check may run on: the input thread.
    void setLocked(std::function<bool()> locked);
    // Handled after every event posted before it.
    void post(const InputEvent& event);
    // The viewer left: events it sent that are still waiting are dropped,
    // then whatever they left held down is released.
    void viewerLeft();

    // Events posted and not yet handled or dropped, the one being handled
    // included.
    int pending() const { return m_pending.load(); }

private:
    void run(std::function<void()> work);

    QThread m_thread;
    QObject* m_worker = nullptr;  // lives on m_thread
    std::shared_ptr<InputSink> m_sink;
    // Bumped when a viewer leaves: events of an older viewer are dropped.
    std::shared_ptr<std::atomic<int>> m_viewer = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> m_pending = 0;
};
