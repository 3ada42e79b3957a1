#include "platform/WindowSystem.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QStringList>

namespace WindowSystem {

bool waylandSession(const QProcessEnvironment& env) {
    return env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") ||
           !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

QByteArray platformFor(const QProcessEnvironment& env) {
    // The user's choice stands, whatever it is (an empty value is no choice).
    if (!env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) return {};
    if (!waylandSession(env)) return {};
    if (env.value(QStringLiteral("DISPLAY")).isEmpty()) return {};  // no XWayland
    // Should XWayland not answer after all (a DISPLAY left over), the window
    // still opens natively.
    return QByteArrayLiteral("xcb;wayland");
}

Choice::Choice() : m_platform(platformFor(QProcessEnvironment::systemEnvironment())) {
    if (m_platform.isEmpty()) return;
    m_set = qputenv("QT_QPA_PLATFORM", m_platform);
}

Choice::~Choice() { applied(); }

void Choice::applied() {
    if (m_set) qunsetenv("QT_QPA_PLATFORM");
    m_set = false;
}

bool popupNeedsManagedWindow(const QProcessEnvironment& env, const QString& platform) {
    if (platform != QLatin1String("xcb") || !waylandSession(env)) return false;
    const QStringList desktops = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'));
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

bool runningUnderXWayland() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           waylandSession(QProcessEnvironment::systemEnvironment());
}

std::optional<bool> focusChange(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t" || !message) return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) return std::nullopt;
    // FocusIn and FocusOut share one layout.
    const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
    if (focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB) return std::nullopt;
    if (focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR) return std::nullopt;
    return type == XCB_FOCUS_IN;
}

}  // namespace WindowSystem
