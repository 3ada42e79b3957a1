#pragma once
// Frames of one PipeWire video node, read on a PipeWire thread loop of the
// stream's own: the screen-cast portal hands over a connection (a file
// descriptor) and the node id of the screen, and this reads that node.
//
// Negotiation: raw video in B, G, R, X / R, G, B, X (or with alpha) byte
// order, in shared memory (MemFd or MemPtr); a DMA-BUF is read only when it
// can be mapped. The rate is capped (15 frames a second by default) where the
// source honours a maximum rate. Damage metadata, when the source sends it,
// says which regions changed; cursor metadata where the pointer is.
//
// Buffers are copied out inside PipeWire's graph cycle and handed back at
// once (FrameLanding), whatever their number and metadata: a reader that
// holds them longer strands them with the source, which then stops.
//
// Threading: start() and stop() on one thread of the caller's (never from a
// callback: stop() waits for the loop). Every callback runs on the stream's
// thread; a callback that keeps the frame's image keeps a copy of the QImage
// (implicitly shared: the stream writes the next picture into its own copy).
// After stop() returns no callback runs.

#include "platform/wayland/VideoFrame.h"

#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class PipeWireStream {
public:
    struct Callbacks {
        // The negotiated picture size and layout; again after the source resizes.
        std::function<void(QSize, PixelFormat)> onFormat;
        // Every buffer read: a new picture (damage not empty) or pointer news.
        std::function<void(const VideoFrame&)> onFrame;
        // The stream ended (the node went away, the connection closed, an
        // error); called once, with a reason for the log.
        std::function<void(const QString&)> onEnded;
    };
    struct Options {
        int maxFps = 15;
    };

    PipeWireStream();
    explicit PipeWireStream(Options options);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects through `fd` (a duplicate is taken; the caller keeps its own)
    // and asks for `node`. False, with the reason in `error`, when the loop
    // cannot start or the connection is refused at once; later failures
    // arrive through onEnded.
    bool start(int fd, quint32 node, Callbacks callbacks, QString* error = nullptr);
    void stop();
    bool running() const;

private:
    struct Impl;
    Options m_options;
    std::unique_ptr<Impl> d;
};
