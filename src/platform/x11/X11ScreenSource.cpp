#include "platform/x11/X11ScreenSource.h"

#include "platform/Log.h"
#include "platform/x11/X11Util.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

struct X11ScreenSource::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    Damage damage = 0;
    int damageEvent = 0;
    QRect area;
    XImage* image = nullptr;  // the kept image (XShm), or the last plain grab
    XShmSegmentInfo shm{};
    bool useShm = false;
    unsigned long takenSerial = 0;  // the request that last cleared the damage
    bool whole = false;             // the kept image holds a complete picture to patch

    // The damage since the last grab, cleared, as bands of whole rows of
    // the picture: the XShm request reads rows into the kept image in
    // place, and the scaler works on rows too.
    QList<QRect> takeDamage() {
        XserverRegion parts = XFixesCreateRegion(dpy, nullptr, 0);
        subtract(parts);
        int n = 0;
        XRectangle bounds{};
        XRectangle* rects = XFixesFetchRegionAndBounds(dpy, parts, &n, &bounds);
        std::vector<std::pair<int, int>> rows;
        const QRect picture(QPoint(0, 0), area.size());
        for (int i = 0; i < n; ++i) {
            const QRect r = QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height)
                                .translated(-area.topLeft())
                                .intersected(picture);
            if (!r.isEmpty()) rows.emplace_back(r.top(), r.bottom() + 1);
        }
        if (rects) XFree(rects);
        XFixesDestroyRegion(dpy, parts);
        std::sort(rows.begin(), rows.end());
        QList<QRect> bands;
        for (const auto& [top, bottom] : rows) {
            if (!bands.isEmpty() && top <= bands.last().bottom() + 1) {
                if (bottom > bands.last().bottom() + 1) bands.last().setBottom(bottom - 1);
            } else {
                bands.append(QRect(0, top, area.width(), bottom - top));
            }
        }
        return bands;
    }

    // Clears the damage. A notice the server sent before (an earlier
    // request's serial) tells of damage this grab covers; one sent after
    // is the only notice of new damage, since the server sends one per
    // change from none to some.
    void subtract(XserverRegion parts) {
        takenSerial = NextRequest(dpy);
        XDamageSubtract(dpy, damage, None, parts);
    }

    // Reads the bands into the kept image; false when a request failed.
    bool grabBands(const QList<QRect>& bands) {
        return X11Util::checked(dpy, [&] {
            for (const QRect& b : bands) {
                // A header for the band's rows inside the same segment: the
                // request writes at the data's offset with the kept stride.
                XImage part = *image;
                part.height = b.height();
                part.data = image->data + size_t(b.top()) * image->bytes_per_line;
                XShmGetImage(dpy, root, &part, area.x(), area.y() + b.top(), AllPlanes);
            }
        });
    }

    bool setUpImage() {
        freeImage();
        area = X11Util::primaryMonitor(dpy);
        if (area.isEmpty()) return false;
        Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
        const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
        if (XShmQueryExtension(dpy)) {
            image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &shm, area.width(), area.height());
            if (image) {
                shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
                shm.shmaddr = image->data =
                    shm.shmid >= 0 ? static_cast<char*>(shmat(shm.shmid, nullptr, 0)) : reinterpret_cast<char*>(-1);
                shm.readOnly = False;
                const bool attached =
                    shm.shmaddr != reinterpret_cast<char*>(-1) && X11Util::checked(dpy, [&] { XShmAttach(dpy, &shm); });
                if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
                if (attached) {
                    useShm = true;
                } else {
                    if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
                    image->data = nullptr;
                    XDestroyImage(image);
                    image = nullptr;
                }
            }
        }
        if (!image) useShm = false;  // plain XGetImage per frame
        if (useShm && image->bits_per_pixel != 32) return false;
        return true;
    }

    void freeImage() {
        whole = false;
        if (image && useShm) {
            XShmDetach(dpy, &shm);
            XSync(dpy, False);
            shmdt(shm.shmaddr);
            image->data = nullptr;
        }
        if (image) XDestroyImage(image);
        image = nullptr;
        useShm = false;
    }
};

X11ScreenSource::X11ScreenSource(QString display) : m_display(std::move(display)), d(std::make_unique<Impl>()) {}
X11ScreenSource::~X11ScreenSource() { close(); }

std::optional<ScreenSource::Failure> X11ScreenSource::open() {
    close();
    if (m_display.isEmpty() && X11Util::isWaylandSession()) {
        // The compositor keeps other programs' windows from X clients: a
        // grab would show only black. Retrying cannot change that.
        return Failure{QStringLiteral("Could not capture the screen: a Wayland session does not let other programs "
                                      "capture the screen."),
                       false};
    }
    const QByteArray name = m_display.toLocal8Bit();
    d->dpy = XOpenDisplay(m_display.isEmpty() ? nullptr : name.constData());
    if (!d->dpy) {
        return Failure{QStringLiteral("Could not capture the screen: the X display %1 cannot be opened.")
                           .arg(m_display.isEmpty() ? qEnvironmentVariable("DISPLAY") : m_display)};
    }
    X11Util::installErrorHandler();
    int ev = 0, err = 0;
    if (!XDamageQueryExtension(d->dpy, &ev, &err)) {
        close();
        return Failure{QStringLiteral("Could not capture the screen: the X server lacks the DAMAGE extension.")};
    }
    d->damageEvent = ev + XDamageNotify;
    d->root = DefaultRootWindow(d->dpy);
    d->damage = XDamageCreate(d->dpy, d->root, XDamageReportNonEmpty);
    if (!d->setUpImage()) {
        close();
        return Failure{QStringLiteral("Could not capture the screen: the screen image cannot be read.")};
    }
    return std::nullopt;
}

void X11ScreenSource::close() {
    if (!d->dpy) return;
    d->freeImage();
    if (d->damage) XDamageDestroy(d->dpy, d->damage);
    d->damage = 0;
    XCloseDisplay(d->dpy);
    d->dpy = nullptr;
}

int X11ScreenSource::changeFd() const { return d->dpy ? ConnectionNumber(d->dpy) : -1; }

QSize X11ScreenSource::size() const { return d->dpy ? d->area.size() : QSize(); }

bool X11ScreenSource::changed() {
    if (!d->dpy) return false;
    bool any = false;
    while (XPending(d->dpy)) {
        XEvent e;
        XNextEvent(d->dpy, &e);
        if (e.type == d->damageEvent && e.xany.serial >= d->takenSerial) any = true;
    }
    return any;
}

std::optional<ScreenImage> X11ScreenSource::grab() {
    if (!d->dpy) return std::nullopt;
    const QRect picture(QPoint(0, 0), d->area.size());
    QList<QRect> damage{picture};
    if (d->useShm) {
        if (d->whole) {
            damage = d->takeDamage();
            // Past half the rows one request costs less than many.
            int rows = 0;
            for (const QRect& b : damage) rows += b.height();
            if (damage.size() > maxBands || rows * 2 > picture.height()) damage = {picture};
        } else {
            d->subtract(None);
        }
        if (!d->grabBands(damage)) {
            // The screen may have been resized: set up again for the next frame.
            qCDebug(lcRemote) << "screen grab failed; setting up again";
            d->setUpImage();
            return std::nullopt;
        }
        d->whole = true;
    } else {
        d->subtract(None);
        if (d->image) XDestroyImage(d->image);
        d->image =
            XGetImage(d->dpy, d->root, d->area.x(), d->area.y(), d->area.width(), d->area.height(), AllPlanes, ZPixmap);
        if (!d->image) return std::nullopt;
        if (d->image->bits_per_pixel != 32) {
            XDestroyImage(d->image);
            d->image = nullptr;
            return std::nullopt;
        }
    }
    ScreenImage out;
    out.bits = reinterpret_cast<const uchar*>(d->image->data);
    out.size = QSize(d->image->width, d->image->height);
    out.stride = d->image->bytes_per_line;
    out.damage = damage;
    return out;
}

std::optional<QPointF> X11ScreenSource::cursor() {
    if (!d->dpy || d->area.isEmpty()) return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d->dpy, d->root, &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    const QRect& b = d->area;
    return QPointF(std::clamp(double(rx - b.x()) / b.width(), 0.0, 1.0),
                   std::clamp(double(ry - b.y()) / b.height(), 0.0, 1.0));
}

void X11ScreenSource::wake() {
    if (d->dpy && X11Util::displayAsleep(d->dpy)) X11Util::wakeDisplay(d->dpy);
}
