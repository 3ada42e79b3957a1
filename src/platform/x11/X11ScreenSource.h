#pragma once
// The X server's primary monitor as a screen source: XShm grabs into a kept
// shared-memory image, of only the rows XDamage reports changed once the
// image is complete (plain XGetImage of everything where XShm is missing),
// XDamage for change notices, XQueryPointer for the pointer and DPMS to wake the display,
// all on a Display of its own opened on the capture thread.

#include "platform/ScreenSource.h"

#include <memory>

class X11ScreenSource : public ScreenSource {
public:
    explicit X11ScreenSource(QString display = {});  // empty: $DISPLAY
    ~X11ScreenSource() override;
    X11ScreenSource(const X11ScreenSource&) = delete;
    X11ScreenSource& operator=(const X11ScreenSource&) = delete;

    std::optional<Failure> open() override;
    void close() override;
    QSize size() const override;
    bool changed() override;
    int changeFd() const override;
    std::optional<ScreenImage> grab() override;
    std::optional<QPointF> cursor() override;
    void wake() override;

    // More damaged bands than this are read in one request for the whole picture.
    static constexpr int maxBands = 16;

private:
    struct Impl;
    QString m_display;
    std::unique_ptr<Impl> d;
};
