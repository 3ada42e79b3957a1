#include "platform/TrayPanel.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace TrayPanel {

namespace {
double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The sections and keys of an INI text, as "section/key" -> value.
QHash<QString, QString> iniValues(const QString& text) {
    QHash<QString, QString> out;
    QString section;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        out.insert(section + QLatin1Char('/') + line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(256 * 1024));
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// A connection with X errors ignored for its life: one of its own to the
// named display, or one the caller holds (kept open when done).
class Connection {
public:
    explicit Connection(const QString& display) : m_own(true) {
        const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : QFile::encodeName(display);
        if (name.isEmpty()) return;
        m_dpy = XOpenDisplay(name.constData());
        if (m_dpy) m_old = XSetErrorHandler(ignoreErrors);
    }
    explicit Connection(Display* held) : m_dpy(held), m_own(false) {
        if (m_dpy) m_old = XSetErrorHandler(ignoreErrors);
    }
    ~Connection() {
        if (!m_dpy) return;
        // The errors of these calls reach the handler before it goes.
        XSync(m_dpy, False);
        XSetErrorHandler(m_old);
        if (m_own) XCloseDisplay(m_dpy);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return m_dpy; }

private:
    Display* m_dpy = nullptr;
    bool m_own;
    XErrorHandler m_old = nullptr;
};

std::optional<bool> xembedTrayDarkOn(Display* dpy) {
    if (!dpy) return std::nullopt;
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(dpy));
    const Window tray = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.constData(), False));
    if (!tray) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QVector<unsigned long> values;
    if (XGetWindowProperty(dpy, tray, XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) values.append(v[i]);
    }
    if (data) XFree(data);
    const auto fg = trayForeground(values);
    // The tray asks for this ink: a light one means a dark panel.
    if (!fg) return std::nullopt;
    return !isDark(*fg);
}

std::optional<QColor> colorAroundOn(const QRect& global, Display* dpy) {
    if (!dpy) return std::nullopt;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, root, &attrs)) return std::nullopt;
    const QRect r = global.intersected(QRect(0, 0, attrs.width, attrs.height));
    if (r != global) return std::nullopt;
    // The root window's image holds what is on screen there, the panel and the icon.
    XImage* image = XGetImage(dpy, root, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    QImage square(r.width(), r.height(), QImage::Format_RGB32);
    const int depth = attrs.depth;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // TrueColor visuals of depth 24 and 32 keep red, green and blue in these bits.
            square.setPixel(x, y, depth >= 24 ? QRgb(0xFF000000u | (p & 0xFFFFFFu)) : qRgb(0, 0, 0));
        }
    XDestroyImage(image);
    if (depth < 24) return std::nullopt;
    return colorOfRing(square);
}
}  // namespace

bool isDark(const QColor& panel) {
    // White and black contrast equally at a luminance of about 0.179.
    return luminance(panel) < 0.179;
}

QRect toNative(const QRect& logical, const QRect& screen, double ratio) {
    const QPoint origin = screen.topLeft();
    const QPointF topLeft = QPointF(origin) + QPointF(logical.topLeft() - origin) * ratio;
    return QRect(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
                 QSize(int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio))));
}

std::optional<QColor> colorOfRing(const QImage& square) {
    if (square.width() < 3 || square.height() < 3) return std::nullopt;
    QHash<QRgb, int> counts;
    const int w = square.width(), h = square.height();
    auto count = [&](int x, int y) { ++counts[square.pixel(x, y) | 0xFF000000u]; };
    for (int x = 0; x < w; ++x) {
        count(x, 0);
        count(x, h - 1);
    }
    for (int y = 1; y + 1 < h; ++y) {
        count(0, y);
        count(w - 1, y);
    }
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most || (it.value() == most && it.key() < best)) {
            best = it.key();
            most = it.value();
        }
    return QColor::fromRgb(best);
}

std::optional<QColor> trayForeground(const QVector<unsigned long>& property) {
    if (property.size() < 12) return std::nullopt;
    auto part = [](unsigned long v) { return int(std::min<unsigned long>(v, 0xFFFF) >> 8); };
    return QColor(part(property[0]), part(property[1]), part(property[2]));
}

std::optional<bool> gtkThemeDark(const QString& settingsIni) {
    const QHash<QString, QString> v = iniValues(settingsIni);
    const QString prefer = v.value(QStringLiteral("Settings/gtk-application-prefer-dark-theme")).toLower();
    if (prefer == QLatin1String("1") || prefer == QLatin1String("true")) return true;
    const QString theme = v.value(QStringLiteral("Settings/gtk-theme-name"));
    if (theme.isEmpty()) return prefer.isEmpty() ? std::nullopt : std::optional<bool>(false);
    static const QRegularExpression dark(QStringLiteral("(^|[-_ :])dark($|[-_ ])"),
                                         QRegularExpression::CaseInsensitiveOption);
    return dark.match(theme).hasMatch();
}

std::optional<QColor> kdeWindowColor(const QString& kdeglobals) {
    const QString value = iniValues(kdeglobals).value(QStringLiteral("Colors:Window/BackgroundNormal"));
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() < 3) return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > 255) return std::nullopt;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

std::optional<bool> xembedTrayDark(const QString& display) {
    const Connection c(display);
    return xembedTrayDarkOn(c.get());
}

std::optional<bool> xembedTrayDark(_XDisplay* connection) {
    const Connection c(connection);
    return xembedTrayDarkOn(c.get());
}

std::optional<QColor> colorAround(const QRect& global, const QString& display) {
    if (global.width() < 3 || global.height() < 3) return std::nullopt;
    const Connection c(display);
    return colorAroundOn(global, c.get());
}

std::optional<QColor> colorAround(const QRect& global, _XDisplay* connection) {
    if (global.width() < 3 || global.height() < 3) return std::nullopt;
    const Connection c(connection);
    return colorAroundOn(global, c.get());
}

std::optional<bool> toolkitThemeDark(const QString& configHome) {
    const QString home =
        configHome.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) : configHome;
    if (const auto window = kdeWindowColor(readText(home + QStringLiteral("/kdeglobals")))) return isDark(*window);
    for (const char* file : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"})
        if (const auto dark = gtkThemeDark(readText(home + QLatin1String(file)))) return dark;
    return std::nullopt;
}

}  // namespace TrayPanel
