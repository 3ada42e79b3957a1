#pragma once
// The machine's screen as the screen server's frame pipeline reads it: the
// primary monitor's pixels, kept in an image of the source's own between
// grabs, and what changed since the last one. The X server (X11ScreenSource:
// XShm grabs, XDamage notices) is one source; a desktop's screen-cast stream
// fits the same shape (frames arriving on the stream's thread are copied
// into the kept image and mark it changed).
//
// Threading: one thread, the pipeline's capture thread, from open() to
// close(); the source may run threads of its own behind it.

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// One grab: 32-bit pixels in B, G, R, X byte order, valid until the next
// grab() or close().
struct ScreenImage {
    const uchar* bits = nullptr;
    QSize size;
    int stride = 0;       // bytes per row
    QList<QRect> damage;  // changed since the previous grab; the whole picture when unknown
};

class ScreenSource {
public:
    struct Failure {
        QString problem;    // for the person, as the Remote page shows it
        bool retry = true;  // false: trying again cannot help (the session forbids it)
        int retryMs = 0;    // how soon to try again; 0: the pipeline's own pace
        // The desktop's own dialog waits for the person at the computer to
        // allow sharing (with retry): `problem` says so.
        bool asking = false;
    };

    virtual ~ScreenSource() = default;
    // Connects and sets up the kept image; none on success.
    virtual std::optional<Failure> open() = 0;
    virtual void close() = 0;
    // The picture's size in pixels; empty before open().
    virtual QSize size() const = 0;
    // Whether change notices came since the last call; the pipeline keeps
    // the answer until it grabs.
    virtual bool changed() = 0;
    // A descriptor that turns readable when change notices may be waiting,
    // so the pipeline hears of a change at once; -1: it asks changed() on
    // its own clock only. Valid from open() to close().
    virtual int changeFd() const { return -1; }
    // Takes the current picture, clearing pending change notices first.
    // None when it failed: the source sets itself up again (the screen may
    // have been resized), so size() may differ afterwards.
    virtual std::optional<ScreenImage> grab() = 0;
    // The pointer as fractions (0..1) of the picture; none when unknown.
    virtual std::optional<QPointF> cursor() = 0;
    // Whether the pictures show the pointer themselves (a screen cast that
    // draws it in). Fixed from open() to close().
    virtual bool pointerInFrames() const { return false; }
    // Brings a display that saves power back on; a no-op where the session
    // does that itself.
    virtual void wake() = 0;
    // Set once the source ended by itself (the desktop stopped sharing):
    // what to tell the person. The pipeline closes the source then.
    virtual std::optional<Failure> lost() { return std::nullopt; }
    // A remark for the person while the source runs (sharing with a
    // limit); empty when there is none.
    virtual QString note() const { return {}; }
};
