#pragma once
// Where the viewing phone's decoded input goes on this machine: the X server
// (ScreenInput, through XTest) or a desktop's remote-desktop portal. One
// thread at a time, the screen server's input thread; an implementation may
// hold that thread (spaced clicks, keys that wait for the desktop, keys that
// wait to be bound) but never waits on the main one.

#include <functional>

struct InputEvent;

class InputSink {
public:
    virtual ~InputSink() = default;
    // A locked screen cannot be controlled: events are dropped while this answers true.
    virtual void setLocked(std::function<bool()> locked) = 0;
    virtual void handle(const InputEvent& event) = 0;
    // Releases every button and key that the events left held down (the
    // viewer left: nothing may stay pressed after it).
    virtual void releaseAll() = 0;
    // Any thread: the sink is about to go (the application quits). An event
    // being handled may end early, leaving out what it has not sent yet,
    // rather than hold the quit up while it waits.
    virtual void abandon() {}
};
