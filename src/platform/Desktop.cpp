#include "platform/Desktop.h"

#include "platform/Log.h"
#include "platform/StatusNotifierItem.h"
#include "platform/TrayPanel.h"

#include <QCoroDBus>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kGnomeShell = QStringLiteral("org.gnome.Shell");
const QString kTestConnection = QStringLiteral("vorla-desktop-test");

// The desktop answers within milliseconds when it answers at all; a missing
// portal must not leave the scheme undecided for long.
constexpr int kPortalTimeoutMs = 1500;

}  // namespace

// ---- Pure rules ---------------------------------------------------------------

std::optional<uint> Desktop::schemeFromReply(const QVariant& reply) {
    // ReadOne answers the value in one variant; the older Read wraps it twice.
    QVariant v = reply;
    for (int depth = 0; depth < 4; ++depth) {
        if (v.userType() == qMetaTypeId<QDBusVariant>()) {
            v = qvariant_cast<QDBusVariant>(v).variant();
            continue;
        }
        if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto arg = qvariant_cast<QDBusArgument>(v);
            if (arg.currentType() != QDBusArgument::VariantType) return std::nullopt;
            QDBusVariant inner;
            arg >> inner;
            v = inner.variant();
            continue;
        }
        break;
    }
    switch (v.userType()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok || n < 0 || n > 0xFFFFFFFFLL) return std::nullopt;
        return uint(n);
    }
    default: return std::nullopt;
    }
}

bool Desktop::isGnomeShell(const QString& currentDesktop, bool gnomeShellOnBus) {
    if (gnomeShellOnBus) return true;
    // "GNOME", "ubuntu:GNOME", "Pop:GNOME"; GNOME Flashback runs its own panel.
    const QStringList parts = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    bool gnome = false;
    for (const QString& part : parts) {
        if (part.compare(QLatin1String("GNOME-Flashback"), Qt::CaseInsensitive) == 0) return false;
        if (part.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) gnome = true;
    }
    return gnome;
}

bool Desktop::panelIsDark(const QString& currentDesktop, bool gnomeShellOnBus, uint scheme, std::optional<bool> seen,
                          std::optional<bool> toolkit) {
    if (seen) return *seen;
    // GNOME Shell's top bar is dark in its light and dark styles alike.
    if (isGnomeShell(currentDesktop, gnomeShellOnBus)) return true;
    if (scheme == 1 || scheme == 2) return schemePrefersDark(scheme);
    // No preference: a light scheme is only the portal's default, and panels
    // themed by the toolkit follow its theme.
    return toolkit.value_or(false);
}

Desktop& Desktop::shared() { return LinuxDesktop::instance(); }

// ---- LinuxDesktop ---------------------------------------------------------------

LinuxDesktop& LinuxDesktop::instance() {
    // Never freed: the tray and the looks hold on to it until the process ends.
    static LinuxDesktop* desktop = new LinuxDesktop();
    return *desktop;
}

LinuxDesktop::LinuxDesktop() {
    // QtDBus finds the slot for the portal's SettingChanged by its parameter
    // types' names; QDBusVariant has none until it is registered.
    qRegisterMetaType<QDBusVariant>();
}

LinuxDesktop::~LinuxDesktop() = default;

bool LinuxDesktop::busQueriesAllowed() const { return m_testAddress.has_value() || !systemPollOff(); }

QDBusConnection LinuxDesktop::sessionBus() const {
    return m_testAddress ? QDBusConnection(kTestConnection) : QDBusConnection::sessionBus();
}

QDBusConnection LinuxDesktop::openSessionConnection(const QString& name) const {
    return m_testAddress ? QDBusConnection::connectToBus(*m_testAddress, name)
                         : QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

void LinuxDesktop::stopWatching() {
    if (m_following)
        sessionBus().disconnect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    m_following = false;
    delete m_shellWatch;
    m_shellWatch = nullptr;
    m_shellOnBus = false;
    ++m_askSerial;  // an answer still on its way is from the old bus
}

void LinuxDesktop::setBusForTesting(const std::optional<QString>& address) {
    stopWatching();
    if (m_testAddress) QDBusConnection::disconnectFromBus(kTestConnection);
    m_testAddress = address;
    if (address) QDBusConnection::connectToBus(*address, kTestConnection);
    if (m_tray) m_tray->setBus(busQueriesAllowed() ? std::optional(sessionBus()) : std::nullopt);
    updatePanel();
}

void LinuxDesktop::setCurrentDesktopForTesting(const std::optional<QString>& value) {
    m_currentDesktop = value;
    updatePanel();
}

QString LinuxDesktop::currentDesktop() const {
    return m_currentDesktop ? *m_currentDesktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP");
}

// ---- Colour scheme

void LinuxDesktop::setPortalEnabled(bool enabled) { m_portalEnabled = enabled; }

void LinuxDesktop::setScheme(uint scheme) {
    if (scheme == m_scheme) return;
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
    updatePanel();
}

void LinuxDesktop::followColorScheme() {
    if (!m_portalEnabled) return;
    QDBusConnection bus = sessionBus();
    if (!m_following && bus.isConnected())
        m_following = bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                                  SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    askColorScheme();
}

void LinuxDesktop::onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != kAppearanceNamespace || key != kColorSchemeKey) return;
    setScheme(schemeFromReply(QVariant::fromValue(value)).value_or(0));
}

QCoro::Task<void> LinuxDesktop::askColorScheme() {
    const int serial = ++m_askSerial;
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        setScheme(0);
        co_return;
    }
    auto read = [&bus](const QString& method) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, method);
        msg << kAppearanceNamespace << kColorSchemeKey;
        return bus.asyncCall(msg, kPortalTimeoutMs);
    };
    QDBusMessage reply = co_await read(QStringLiteral("ReadOne"));
    // Portals before version 2 only have Read.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        reply = co_await read(QStringLiteral("Read"));
    if (serial != m_askSerial) co_return;  // a newer question, or another bus, took over
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            qCDebug(lcPlatform) << "colour scheme:" << reply.errorName() << reply.errorMessage();
        setScheme(0);
        co_return;
    }
    setScheme(schemeFromReply(reply.arguments().first()).value_or(0));
}

// ---- The panel

bool LinuxDesktop::gnomeShellOnBus() const {
    if (!busQueriesAllowed()) return false;
    if (!m_shellWatch) {
        QDBusConnection bus = sessionBus();
        if (!bus.isConnected()) return false;
        auto* self = const_cast<LinuxDesktop*>(this);
        auto* watch = new QDBusServiceWatcher(kGnomeShell, bus, QDBusServiceWatcher::WatchForOwnerChange, self);
        connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, self,
                [self](const QString&, const QString&, const QString& owner) {
                    self->m_shellOnBus = !owner.isEmpty();
                    self->updatePanel();
                });
        m_shellWatch = watch;
        // The bus daemon itself answers this; no desktop process is waited for.
        m_shellOnBus = bus.interface() && bus.interface()->isServiceRegistered(kGnomeShell).value();
    }
    return m_shellOnBus;
}

bool LinuxDesktop::panelIsDark() const {
    if (!m_toolkitDark) m_toolkitDark = TrayPanel::toolkitThemeDark(m_toolkitConfig.value_or(QString()));
    return Desktop::panelIsDark(currentDesktop(), gnomeShellOnBus(), m_scheme, m_panelSeen, *m_toolkitDark);
}

void LinuxDesktop::setPanelSeen(std::optional<bool> dark) {
    if (dark == m_panelSeen) return;
    m_panelSeen = dark;
    updatePanel();
}

void LinuxDesktop::setToolkitConfigForTesting(const std::optional<QString>& folder) {
    m_toolkitConfig = folder;
    m_toolkitDark.reset();
    updatePanel();
}

void LinuxDesktop::updatePanel() {
    const bool dark = panelIsDark();
    if (dark == m_panelDark) return;
    m_panelDark = dark;
    emit panelDarkChanged(dark);
}

StatusNotifierTray& LinuxDesktop::statusNotifierTray() {
    if (!m_tray) {
        m_tray = new StatusNotifierTray(this);
        m_tray->setBus(busQueriesAllowed() ? std::optional(sessionBus()) : std::nullopt);
    }
    return *m_tray;
}

// ---- The taskbar entry

void LinuxDesktop::setSkipTaskbar(QWidget* window, bool skip) {
    if (!window) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    Display* dpy = x11->display();
    const Window win = static_cast<Window>(window->winId());
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (window->isVisible()) {
        // A mapped window changes state through the window manager.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = win;
        ev.xclient.message_type = state;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
        ev.xclient.data.l[1] = static_cast<long>(skipTaskbar);
        ev.xclient.data.l[3] = 1;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else if (skip) {
        XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&skipTaskbar), 1);
    } else {
        XDeleteProperty(dpy, win, state);
    }
    XFlush(dpy);
}

bool Desktop::trayAvailable() {
    return statusNotifierTray().availableNow() || QSystemTrayIcon::isSystemTrayAvailable();
}
