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
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

}  // namespace

PortalInput::PortalInput(QDBusConnection bus, Target target) : m_bus(std::move(bus)), m_target(std::move(target)) {}

PortalInput::~PortalInput() {
    finishPreparing();
    releaseAll();
}

void PortalInput::prepare() {
    {
        std::lock_guard g(m_prepareLock);
        if (m_prepareRunning || m_preparing.joinable()) return;
        m_prepareRunning = true;
    }
    m_preparing = std::thread([this] {
        prepareNow();
        {
            std::lock_guard g(m_prepareLock);
            m_prepareRunning = false;
        }
        m_prepared.notify_all();
    });
}

void PortalInput::prepareNow() {
    if (m_stopped || m_quitting) return;
    if (!onGnome()) return;
    m_primedAhead = true;
    // Only the keyboard: a motion now would make the stream's first buffer
    // one of the pointer alone, which a stream of pointer updates only sends.
    // The pointer is primed before its first event.
    m_preparingNow = true;
    primeKeyboard();
    m_preparingNow = false;
    const SettingReader read = m_readSetting ? m_readSetting : SettingReader(&PortalInput::gsettings);
    m_levels = layoutLevels(read);
    if (const std::optional<int> delay = readRepeatDelay(read)) m_repeatDelayMs = *delay;
    qCDebug(lcPlatform) << "GNOME's input is primed; its layout" << (m_levels.isEmpty() ? "is unknown" : "is known")
                        << "and its repeat delay is" << m_repeatDelayMs << "ms";
}

void PortalInput::waitPrepared() {
    std::unique_lock g(m_prepareLock);
    m_prepared.wait(g, [this] { return !m_prepareRunning; });
}

void PortalInput::finishPreparing() {
    m_quitting = true;
    if (m_preparing.joinable()) m_preparing.join();
    m_quitting = false;
}

QString PortalInput::gsettings(const QString& schema, const QString& key) {
    // GNOME's settings live in dconf's database, which only GLib reads: its
    // own tool reads them.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty()) return {};
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(tool, {QStringLiteral("get"), schema, key});
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

std::optional<int> PortalInput::readRepeatDelay(const SettingReader& read) {
    // "uint32 500"; "false" for no repeat at all.
    const QString schema = QStringLiteral("org.gnome.desktop.peripherals.keyboard");
    if (read(schema, QStringLiteral("repeat")) == QLatin1String("false")) return std::nullopt;
    bool ok = false;
    const int ms = read(schema, QStringLiteral("delay")).section(QLatin1Char(' '), -1).toInt(&ok);
    // A delay too short to mean it is taken as a short one.
    if (!ok || ms <= 0) return std::nullopt;
    return std::max(ms, 100);
}

QHash<quint32, int> PortalInput::layoutLevels(const SettingReader& read) {
    // "[('xkb', 'de'), ('xkb', 'us+dvorak'), ('ibus', 'anthy')]": the input
    // sources; the most recently used first in mru-sources, when it is kept.
    const QString schema = QStringLiteral("org.gnome.desktop.input-sources");
    static const QRegularExpression sourceRe(QStringLiteral(R"(\('([^']*)',\s*'([^']*)'\))"));
    auto firstSource = [&](const char* key) -> std::optional<std::pair<QString, QString>> {
        const QRegularExpressionMatch m = sourceRe.match(read(schema, QString::fromLatin1(key)));
        if (!m.hasMatch()) return std::nullopt;
        return std::pair{m.captured(1), m.captured(2)};
    };
    auto source = firstSource("mru-sources");
    if (!source) source = firstSource("sources");
    // An input method's engine types with a layout of its own.
    if (!source || source->first != QLatin1String("xkb")) return {};
    const QByteArray layout = source->second.section(QLatin1Char('+'), 0, 0).toUtf8();
    const QByteArray variant = source->second.section(QLatin1Char('+'), 1).toUtf8();
    QStringList options;
    static const QRegularExpression optionRe(QStringLiteral("'([^']*)'"));
    for (auto it = optionRe.globalMatch(read(schema, QStringLiteral("xkb-options"))); it.hasNext();)
        options << it.next().captured(1);
    const QByteArray optionText = options.join(QLatin1Char(',')).toUtf8();

    QHash<quint32, int> levels;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return levels;
    const xkb_rule_names names{"evdev", "pc105", layout.constData(), variant.constData(), optionText.constData()};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
        // GNOME takes the first key that has the keysym, at its lowest level.
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
            const xkb_level_index_t n = xkb_keymap_num_levels_for_key(keymap, key, 0);
            for (xkb_level_index_t level = 0; level < n; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (!levels.contains(syms[i])) levels.insert(syms[i], int(level));
            }
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return levels;
}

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
constexpr int kBusAnswerMs = 5000;
}  // namespace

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
    // for long. A sink whose calls are handled in order may send one
    // without waiting (its answer is dropped when it comes).
    if (m_sendOnly) {
        m_bus.send(msg);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    m_bus.call(msg, QDBus::Block, kNotifyAnswerMs);
    const qint64 us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    m_slowestUs = std::max(us, m_slowestUs - m_slowestUs / 8);
}

void PortalInput::sleep(int ms) {
    if (ms <= 0) return;
    if (m_pause) {
        m_pause(ms);
        return;
    }
    // In steps, so that a sink being stopped or destroyed is not held up.
    QElapsedTimer t;
    t.start();
    for (qint64 left = ms; left > 0 && !m_stopped && !m_quitting; left = ms - t.elapsed())
        QThread::msleep(ulong(std::min<qint64>(left, 20)));
}

int PortalInput::waitMs() const {
    return int(std::clamp<qint64>(waitRttFactor * m_slowestUs / 1000, settleFloorMs, waitCapMs));
}

int PortalInput::holdMs() const { return std::min(settleMs(), m_repeatDelayMs / 3); }

void PortalInput::waitSincePress(int ms) {
    if (m_lastPressMs < 0) return;
    sleep(int(m_lastPressMs + ms - now()));
}

int PortalInput::settleMs() const {
    return int(std::clamp<qint64>(settleRttFactor * m_slowestUs / 1000, settleFloorMs, settleCapMs));
}

void PortalInput::settle() { waitSincePress(settleMs()); }

void PortalInput::handle(const InputEvent& e) {
    if (m_stopped) return;
    // Keys would go to the locker's password field.
    if (m_locked && m_locked()) return;
    waitPrepared();
    // What prepare() could not prime gets one more try.
    if (e.type == InputEvent::Type::key || e.type == InputEvent::Type::text)
        primeKeyboard(m_primedAhead ? 1 : primeAttempts);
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
    releaseModifiers();
}

bool PortalInput::onGnome() {
    if (m_gnome) return *m_gnome;
    // Asked of the bus, which answers at once: a busy shell, drawing its
    // screen in software, can take longer than a call's bound to answer
    // anything itself, and priming would then be left out.
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    msg << QString::fromLatin1(Mutter::idleMonitorService);
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, kBusAnswerMs);
    // Unanswered: asked again before the next event.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    m_gnome = reply.arguments().first().toBool();
    return *m_gnome;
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
    // Longer on a desktop that answers slowly.
    const int bound = std::max(primeWaitMs, waitMs());
    while (!m_stopped && !m_quitting && now() - sentMs < bound) {
        const qint64 asked = now();
        const std::optional<qint64> idle = idleMs();
        // Idle for less time than since the event was sent: GNOME handled
        // it. No answer in time says nothing either way.
        if (idle && *idle < asked - sentMs) return true;
        sleep(10);
    }
    return false;
}

void PortalInput::waitQuiet() {
    const qint64 start = now();
    while (!m_stopped && !m_quitting && now() - start < waitMs()) {
        const std::optional<qint64> idle = idleMs();
        if (idle && *idle >= quietMs) return;
        sleep(10);
    }
}

bool PortalInput::prime(bool& primed, const char* device, int attempts, const std::function<void()>& send) {
    if (primed) return true;
    // Only GNOME's devices need it, and only there can we see it handled.
    if (!onGnome()) {
        // Undecided (the bus did not answer) is asked again next time.
        if (m_gnome) primed = true;
        return true;
    }
    // A priming event that was dropped leaves the idle time running: it is
    // sent again, a few times at most.
    for (int attempt = 1; attempt <= attempts && !m_stopped && !m_quitting; ++attempt) {
        // Events sent before (the other device's priming) may still be on
        // their way: handled now, they would pass for this one.
        waitQuiet();
        const qint64 sent = now();
        send();
        if (waitHandled(sent)) {
            primed = true;
            // What GNOME does for a device's first event goes on after it
            // was handled: keys sent right after were still lost. It takes
            // longer on a busy machine.
            sleep(std::max(primeSettleMs, waitMs()));
            return true;
        }
        qCDebug(lcPlatform) << "GNOME has not handled the priming event of the" << device << "yet";
    }
    // Not seen handled: the events go all the same (a first event before
    // this one was ahead of them). Ahead of the first event, the first event
    // tries once more.
    if (!m_quitting && !m_preparingNow) primed = true;
    return false;
}

bool PortalInput::primeKeyboard(int attempts) {
    if (!keyboardAllowed()) return false;
    return prime(m_keyboardPrimed, "keyboard", attempts, [this] {
        // Control alone does nothing, in a window or in an input method
        // (Shift alone switches some input methods' modes).
        key(XKB_KEY_Control_L, true);
        key(XKB_KEY_Control_L, false);
    });
}

bool PortalInput::primePointer(double fx, double fy, int attempts) {
    if (!pointerAllowed() || m_target.size.isEmpty()) return false;
    // Where the event goes anyway.
    return prime(m_pointerPrimed, "pointer", attempts, [this, fx, fy] { motion(fx, fy); });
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

void PortalInput::key(quint32 keysym, bool isDown, bool answered) {
    if (!keyboardAllowed()) return;
    // The next call goes right after this one, and is handled after it.
    m_sendOnly = !answered && handledInOrder();
    const bool waited = !m_sendOnly;
    notify(QStringLiteral("NotifyKeyboardKeysym"), {int(keysym), uint(isDown ? 1 : 0)});
    m_sendOnly = false;
    // A press sent without waiting has reached the desktop once the call
    // after it is answered: the waits after a press count from then. A busy
    // shell answers late, and its input method passes the key on later
    // still.
    if (isDown || (waited && m_pressUnanswered)) m_lastPressMs = now();
    if (isDown)
        m_pressUnanswered = !waited;
    else if (waited)
        m_pressUnanswered = false;
    if (isDown && !m_heldKeys.contains(keysym))
        m_heldKeys << keysym;
    else if (!isDown)
        m_heldKeys.removeAll(keysym);
}

void PortalInput::tap(quint32 keysym, int modifiers, bool modal) {
    if (gnome()) {
        gnomeTap(keysym, modifiers, modal);
        return;
    }
    const QList<quint32> mods = KeyPlan::modifierKeysyms(modifiers);
    if (modal) settle();
    for (quint32 m : mods) key(m, true);
    key(keysym, true);
    if (modal) settle();
    key(keysym, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, false);
}

void PortalInput::gnomeTap(quint32 keysym, int modifiers, bool modal) {
    QList<quint32> mods = KeyPlan::modifierKeysyms(modifiers);
    // A capital letter is its lowercase letter's key with Shift, on every
    // layout that has the letter: the Shift is ours to hold, and the key
    // need not be held with it.
    // (Not the capital sharp s: its small letter's Shift level is another
    // character on the layouts that have it.)
    const quint32 lower = xkb_utf32_to_keysym(xkb_keysym_to_utf32(xkb_keysym_to_lower(keysym)));
    if (!mods.isEmpty() || !modal) {
        // As it comes.
    } else if (const auto level = m_levels.constFind(keysym); level != m_levels.cend()) {
        // The layout is known: the modifier of the key's level is pressed
        // here (GNOME's own press of it then changes nothing), and none for
        // a key without ("7" on most layouts).
        if (*level == 1) mods = {XKB_KEY_Shift_L};
        if (*level == 2) mods = {XKB_KEY_ISO_Level3_Shift};
        modal = *level != 0;
    } else if (lower != 0 && lower != keysym && xkb_keysym_to_upper(lower) == keysym && lower != XKB_KEY_ssharp) {
        mods = {XKB_KEY_Shift_L};
        keysym = lower;
    }
    if (mods != m_modifiersHeld) {
        releaseModifiers();
        // The keys before wait in the shell's input method; a modifier
        // pressed now would reach the window ahead of them.
        if (!mods.isEmpty()) waitSincePress(waitMs());
        for (quint32 m : mods) key(m, true);
        m_modifiersHeld = mods;
    }
    if (!mods.isEmpty() || !modal) {
        // Pressed and released at once: nothing repeats.
        key(keysym, true, false);
        key(keysym, false);
        return;
    }
    // A key the desktop shifts itself, as its layout has it ("!", a digit
    // on some layouts): its Shift comes and goes with the key, so the key
    // waits for the keys before it, and is held until it has passed the
    // input method, never near the repeat delay.
    waitSincePress(waitMs());
    key(keysym, true, false);
    waitSincePress(holdMs());
    key(keysym, false);
}

void PortalInput::releaseModifiers() {
    if (m_modifiersHeld.isEmpty()) return;
    // The keys under the modifiers reach the window first.
    waitSincePress(waitMs());
    const QList<quint32> mods = std::exchange(m_modifiersHeld, {});
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, false);
}

void PortalInput::text(const QString& s, int modifiers) {
    for (const KeyPlan::Stroke& st : KeyPlan::forText(s, modifiers)) tap(st.keysym, st.modifiers, st.modal);
}

void PortalInput::releaseAll() {
    if (m_stopped) return;
    m_modifiersHeld.clear();
    for (int b : QList<int>(m_heldButtons)) button(b, false);
    for (quint32 k : QList<quint32>(m_heldKeys)) key(k, false);
}
