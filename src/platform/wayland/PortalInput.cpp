#include "platform/wayland/PortalInput.h"

#include "platform/KeyPlan.h"
#include "platform/Log.h"
#include "platform/wayland/MutterSession.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalSession.h"
// The decoded phone event. It sits with the screen server until the input
// sinks share one interface here.
#include "platform/InputEvent.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

}  // namespace

PortalInput::PortalInput(QDBusConnection bus, Target target) : m_bus(std::move(bus)), m_target(std::move(target)) {}

PortalInput::~PortalInput() { releaseAll(); }

void PortalInput::setStreamSize(QSize size) {
    if (m_target.size.isEmpty()) m_target.size = size;
}

qint64 PortalInput::now() const {
    if (m_clock) return m_clock();
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

bool PortalInput::pointerAllowed() const { return !m_stopped && (m_target.devices & PortalSession::pointer); }
bool PortalInput::keyboardAllowed() const { return !m_stopped && (m_target.devices & PortalSession::keyboard); }

namespace {
constexpr int kNotifyAnswerMs = 1000;
}

void PortalInput::notify(const QString& method, const QVariantList& args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service),
                                                      QString::fromLatin1(Portal::path), kRemoteDesktop, method);
    msg.setArguments(QVariantList{QVariant::fromValue(QDBusObjectPath(m_target.session)), QVariantMap()} + args);
    callInOrder(msg);
}

void PortalInput::callInOrder(const QDBusMessage& msg) {
    // The portal handles each call on a thread of its own, so calls sent
    // back to back can reach the desktop out of order: a key's release
    // before its press leaves the key down, repeating, and a button's
    // before its press starts a drag. Each call is answered before the next
    // goes, with a bound so that a portal that hangs cannot hold the phone
    // for long.
    const auto start = std::chrono::steady_clock::now();
    m_bus.call(msg, QDBus::Block, kNotifyAnswerMs);
    const qint64 us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    m_slowestUs = std::max(us, m_slowestUs - m_slowestUs / 8);
}

int PortalInput::settleMs() const {
    return int(std::clamp<qint64>(settleRttFactor * m_slowestUs / 1000, settleFloorMs, settleCapMs));
}

void PortalInput::settle() {
    if (m_lastPressMs < 0) return;
    const qint64 left = m_lastPressMs + settleMs() - now();
    if (left <= 0) return;
    if (m_pause)
        m_pause(int(left));
    else
        QThread::msleep(ulong(left));
}

void PortalInput::handle(const InputEvent& e) {
    if (m_stopped) return;
    // Keys would go to the locker's password field.
    if (m_locked && m_locked()) return;
    if (e.type == InputEvent::Type::key || e.type == InputEvent::Type::text)
        primeKeyboard();
    else
        primePointer(e.x, e.y);
    const int b = e.right ? btnRight : btnLeft;
    switch (e.type) {
    case InputEvent::Type::move:
    case InputEvent::Type::drag:  // a held button turns the motion into a drag
        motion(e.x, e.y);
        break;
    case InputEvent::Type::down:
        motion(e.x, e.y);
        down(b, e.clicks);
        break;
    case InputEvent::Type::up:
        motion(e.x, e.y);
        up(b);
        break;
    case InputEvent::Type::scroll: scroll(e.dx, e.dy); break;
    case InputEvent::Type::key:
        if (const quint32 sym = KeyPlan::namedKeysym(e.key)) tap(sym, e.modifiers, e.modifiers != 0);
        break;
    case InputEvent::Type::text: text(e.text, e.modifiers); break;
    }
}

std::optional<qint64> PortalInput::idleMs() {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QString::fromLatin1(Mutter::idleMonitorService), QString::fromLatin1(Mutter::idleMonitorPath),
        QString::fromLatin1(Mutter::idleMonitorService), QStringLiteral("GetIdletime"));
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, kNotifyAnswerMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qint64(reply.arguments().first().toULongLong());
}

bool PortalInput::waitHandled(qint64 sentMs) {
    while (!m_stopped && now() - sentMs < primeWaitMs) {
        const qint64 asked = now();
        const std::optional<qint64> idle = idleMs();
        // Idle for less time than since the event was sent: GNOME handled it.
        if (!idle || *idle < asked - sentMs) return true;
        if (m_pause)
            m_pause(10);
        else
            QThread::msleep(10);
    }
    return false;
}

void PortalInput::prime(bool& primed, const char* device, const std::function<void()>& send) {
    if (std::exchange(primed, true)) return;
    // Only GNOME's devices need it, and only there can we see it handled.
    if (!m_gnome) m_gnome = idleMs().has_value();
    if (!*m_gnome) return;
    // A priming event that was dropped leaves the idle time running: it is
    // sent again, a few times at most.
    for (int attempt = 1; attempt <= primeAttempts && !m_stopped; ++attempt) {
        const qint64 sent = now();
        send();
        if (waitHandled(sent)) {
            // What GNOME does for a device's first event goes on after it
            // was handled: keys sent right after were still lost.
            if (m_pause)
                m_pause(primeSettleMs);
            else
                QThread::msleep(primeSettleMs);
            return;
        }
        qCDebug(lcPlatform) << "GNOME has not handled the priming event of the" << device << "yet";
    }
}

void PortalInput::primeKeyboard() {
    if (!keyboardAllowed()) return;
    prime(m_keyboardPrimed, "keyboard", [this] {
        // Control alone does nothing, in a window or in an input method
        // (Shift alone switches some input methods' modes).
        key(XKB_KEY_Control_L, true);
        key(XKB_KEY_Control_L, false);
    });
}

void PortalInput::primePointer(double fx, double fy) {
    if (!pointerAllowed() || m_target.size.isEmpty()) return;
    // Where the event goes anyway.
    prime(m_pointerPrimed, "pointer", [this, fx, fy] { motion(fx, fy); });
}

void PortalInput::motion(double fx, double fy) {
    if (!pointerAllowed() || m_target.size.isEmpty()) return;
    const double w = m_target.size.width(), h = m_target.size.height();
    const double x = std::min(std::clamp(fx, 0.0, 1.0) * w, w - 1);
    const double y = std::min(std::clamp(fy, 0.0, 1.0) * h, h - 1);
    notify(QStringLiteral("NotifyPointerMotionAbsolute"), {m_target.node, x, y});
}

void PortalInput::button(int b, bool isDown) {
    if (!pointerAllowed()) return;
    notify(QStringLiteral("NotifyPointerButton"), {b, uint(isDown ? 1 : 0)});
    if (isDown && !m_heldButtons.contains(b))
        m_heldButtons << b;
    else if (!isDown)
        m_heldButtons.removeAll(b);
}

void PortalInput::down(int b, int n) {
    // The desktop counts quick clicks itself: send the clicks it has not
    // seen yet, never more than n in all.
    const qint64 t = now();
    const bool follows = m_lastUpMs >= 0 && t - m_lastUpMs <= doubleClickMs && m_clickButton == b;
    const int seen = follows ? m_clicks : 0;
    for (int i = seen; i < n - 1; ++i) {
        button(b, true);
        button(b, false);
    }
    m_clicks = std::max(seen, n - 1);
    m_clickButton = b;
    button(b, true);
}

void PortalInput::up(int b) {
    if (!m_heldButtons.contains(b)) return;
    button(b, false);
    ++m_clicks;  // the down decided which sequence this click belongs to
    m_lastUpMs = now();
}

void PortalInput::scroll(double dx, double dy) {
    if (!pointerAllowed() || m_target.size.isEmpty()) return;
    auto pixels = [](double v) { return double(int(std::clamp(v, -4000.0, 4000.0))); };
    m_carryY += pixels(m_target.size.height() * dy);
    m_carryX += pixels(m_target.size.width() * dx);
    // The phone's positive amounts scroll up (or left), as a wheel turned
    // away from the user; the portal's positive steps scroll down (or right).
    auto notches = [this](double& carry, uint axis) {
        const int n = int(carry / notchPixels);
        carry -= n * notchPixels;
        if (n != 0) notify(QStringLiteral("NotifyPointerAxisDiscrete"), {axis, -n});
    };
    notches(m_carryY, 0);
    notches(m_carryX, 1);
}

void PortalInput::key(quint32 keysym, bool isDown) {
    if (!keyboardAllowed()) return;
    notify(QStringLiteral("NotifyKeyboardKeysym"), {int(keysym), uint(isDown ? 1 : 0)});
    if (isDown) m_lastPressMs = now();
    if (isDown && !m_heldKeys.contains(keysym))
        m_heldKeys << keysym;
    else if (!isDown)
        m_heldKeys.removeAll(keysym);
}

void PortalInput::tap(quint32 keysym, int modifiers, bool modal) {
    const QList<quint32> mods = KeyPlan::modifierKeysyms(modifiers);
    if (modal) settle();
    for (quint32 m : mods) key(m, true);
    key(keysym, true);
    if (modal) settle();
    key(keysym, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, false);
}

void PortalInput::text(const QString& s, int modifiers) {
    for (const KeyPlan::Stroke& st : KeyPlan::forText(s, modifiers)) tap(st.keysym, st.modifiers, st.modal);
}

void PortalInput::releaseAll() {
    if (m_stopped) return;
    for (int b : QList<int>(m_heldButtons)) button(b, false);
    for (quint32 k : QList<quint32>(m_heldKeys)) key(k, false);
}
