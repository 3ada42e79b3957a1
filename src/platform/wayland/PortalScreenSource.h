#pragma once
// The desktop's screen-cast stream as a screen source: the portal session's
// PipeWire stream (PortalLink, PipeWireStream) writes each picture on the
// stream's thread; the pipeline's grab takes the newest one. open() asks the
// link for the session and waits for it briefly, then lets the pipeline try
// again soon while the desktop's dialog is still open.

#include "platform/ScreenSource.h"
#include "platform/wayland/PipeWireStream.h"
#include "platform/wayland/PortalLink.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QPointer>

class PortalScreenSource final : public ScreenSource {
public:
    explicit PortalScreenSource(PortalLink* link);
    ~PortalScreenSource() override;
    PortalScreenSource(const PortalScreenSource&) = delete;
    PortalScreenSource& operator=(const PortalScreenSource&) = delete;

    std::optional<Failure> open() override;
    void close() override;
    QSize size() const override;
    bool changed() override;
    std::optional<ScreenImage> grab() override;
    std::optional<QPointF> cursor() override;
    bool pointerInFrames() const override { return m_pointerInFrames; }
    void wake() override {}  // the desktop wakes its own display for a screen cast
    std::optional<Failure> lost() override;
    QString note() const override;

    static constexpr int waitMs = 300;  // for the portal's answer, per open()
    static constexpr int pollMs = 250;  // then again this soon
    // For the stream's first picture: a desktop that renders in software
    // (a headless shell on llvmpipe) took over 10 s on a busy machine; a
    // stream that never sends one is still given up in the end.
    static constexpr int firstPictureMs = 30000;
    // A stream whose first buffer carries the pointer and no picture, and
    // that has sent no picture this long after it, sends pointer updates
    // only (KWin's virtual outputs): said then, not at firstPictureMs. A
    // desktop that renders its pictures sends its first one at once on a
    // quiet machine; on a busy one (a shell rendering in software beside
    // other work) later, so the wait grows with the load per core, up to
    // pointerOnlyMostMs. A stream that sends nothing at all is given the
    // same wait from its start.
    static constexpr int pointerOnlyMs = 2000;
    static constexpr int pointerOnlyMostMs = 15000;
    // The wait for a load average of `load` (over the last minute) on `cores` cores.
    static int pointerOnlyWaitMs(double load, int cores);

private:
    bool fresh(const PortalLink::State& s) const;
    void releaseLink();

    QPointer<PortalLink> m_link;
    bool m_acquired = false;
    PortalLink::State m_before;
    int m_generation = -1;
    QString m_note;
    bool m_pointerInFrames = false;
    PipeWireStream m_stream;

    // Written on the stream's thread.
    mutable QMutex m_lock;
    QImage m_latest;
    QSize m_size;
    bool m_changed = false;
    QList<QRect> m_damage;
    std::optional<QPoint> m_cursor;
    QString m_ended;
    QElapsedTimer m_pointerOnlySince;  // the first buffer without a picture, while none came with one

    QImage m_grabbed;  // the pipeline's, until its next grab
};
