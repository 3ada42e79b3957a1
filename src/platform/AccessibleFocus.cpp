#include "platform/AccessibleFocus.h"

#include "platform/Async.h"
#include "platform/Log.h"

#include <QCoroDBus>
#include <QCoroFuture>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <algorithm>
#include <optional>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString kDesktopPath = QStringLiteral("/org/a11y/atspi/accessible/root");  // its children: the applications
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kFocusEvent = QStringLiteral("object:state-changed:focused");
const QString kDeactivateEvent = QStringLiteral("window:deactivate");
// Qt 6.4 tells of a deactivated window only to those that also asked for
// activations, so both are asked for.
const QString kActivateEvent = QStringLiteral("window:activate");
const QString kDestroyEvent = QStringLiteral("window:destroy");
const QString kWindowEvents = QStringLiteral("org.a11y.atspi.Event.Window");
// An application on a loaded machine may take seconds to answer; a newer
// focus change drops a lookup that still waits.
constexpr int kTimeoutMs = 10000;
// The search for the focus held at the start looks at no more accessibles
// than this in the active window (a browser's page may hold many thousands).
constexpr int kMostSearched = 2000;

struct Ref {
    QString service;
    QString path;
};

// A variant reply of D-Bus as a list of unsigned numbers (the state set).
QList<uint> uintList(const QVariant& v) {
    QList<uint> out;
    if (v.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = v.value<QDBusArgument>();
        arg >> out;
    } else {
        for (const QVariant& e : v.toList()) out << e.toUInt();
    }
    return out;
}

// The accessibles of a GetChildren reply (a(so)); none for an error.
QList<Ref> refList(const QDBusMessage& m) {
    QList<Ref> out;
    if (m.type() != QDBusMessage::ReplyMessage || m.arguments().isEmpty()) return out;
    const QVariant v = m.arguments().first();
    if (!v.canConvert<QDBusArgument>()) return out;
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(so)")) return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString service;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> service >> path;
        arg.endStructure();
        if (!service.isEmpty() && !path.path().isEmpty()) out.push_back({service, path.path()});
    }
    arg.endArray();
    return out;
}

// The first word of a GetState reply (0 for an error).
uint stateWord(const QDBusMessage& m) {
    if (m.type() != QDBusMessage::ReplyMessage || m.arguments().isEmpty()) return 0;
    const QList<uint> words = uintList(m.arguments().first());
    return words.isEmpty() ? 0 : words.first();
}

}  // namespace

AccessibleFocus& AccessibleFocus::shared() {
    static auto* focus = new AccessibleFocus(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *focus;
}

AccessibleFocus::AccessibleFocus(QDBusConnection session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &AccessibleFocus::retryLookUp);
}

AccessibleFocus::~AccessibleFocus() { stop(); }

bool AccessibleFocus::takesText(uint role, const QList<uint>& states, const QStringList& interfaces) {
    switch (role) {
    case comboBox:
    case passwordText:
    case terminal:
    case text:
    case entry:
    case documentText: return true;
    default: break;
    }
    const bool editable = !states.isEmpty() && (states.first() & (1u << editableState));
    return editable && interfaces.contains(kEditableText);
}

void AccessibleFocus::start() {
    if (m_running) return;
    m_running = true;
    connectBus(++m_generation);
}

void AccessibleFocus::stop() {
    if (!m_running) return;
    m_running = false;
    ++m_generation;
    delete m_appWatch;
    m_appWatch = nullptr;
    if (!m_busName.isEmpty()) {
        registerEvents(false);
        QDBusConnection::disconnectFromBus(m_busName);
        m_busName.clear();
    }
    setFocusApp(QString());
    ++m_focusSerial;
    m_retryTimer.stop();
    m_retry = Retry();
    setTyping(false);
}

QCoro::Task<void> AccessibleFocus::connectBus(int generation) {
    QPointer<AccessibleFocus> self(this);
    if (!m_session.isConnected()) {
        emit followed(false);
        co_return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Every awaited call and task is made before its co_await: GCC 12
    // destroys temporaries inside one twice.
    QDBusPendingCall asked = m_session.asyncCall(call, kTimeoutMs);
    const QDBusMessage reply = co_await asked;
    if (!self || generation != m_generation) co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "no accessibility bus:" << reply.errorName();
        emit followed(false);
        co_return;
    }
    const QString address = reply.arguments().first().toString();
    const QString name = QStringLiteral("vorla-a11y-%1-%2").arg(quintptr(this), 0, 16).arg(generation);
    // Connecting waits for the bus's greeting: off the main thread.
    QFuture<bool> connecting = Async::run([address, name] {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) return true;
        QDBusConnection::disconnectFromBus(name);
        return false;
    });
    const bool connected = co_await connecting;
    if (!self) co_return;
    if (!connected || generation != m_generation) {
        QDBusConnection::disconnectFromBus(name);
        if (!connected) {
            qCDebug(lcPlatform) << "the accessibility bus does not answer";
            emit followed(false);
        }
        co_return;
    }
    m_busName = name;
    QDBusConnection bus(m_busName);
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                this, SLOT(onStateChanged(QDBusMessage)));
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Activate"), this, SLOT(onActivate(QDBusMessage)));
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Deactivate"), this,
                SLOT(onDeactivate(QDBusMessage)));
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Destroy"), this, SLOT(onDestroy(QDBusMessage)));
    // An application that quits while its field has the focus sends no
    // deactivation: its leaving the bus ends typing.
    m_appWatch = new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_appWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        if (!name.isEmpty() && name == m_focusApp) focusGone();
    });
    if (!m_focusApp.isEmpty()) m_appWatch->setWatchedServices({m_focusApp});
    registerEvents(true);
    emit followed(true);
    // A focus change seen meanwhile is newer than what the search finds, and drops it.
    findFocus(generation, ++m_focusSerial);
}

void AccessibleFocus::registerEvents(bool on) {
    QDBusConnection bus(m_busName);
    for (const QString& event : {kFocusEvent, kActivateEvent, kDeactivateEvent, kDestroyEvent}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry,
                                           on ? QStringLiteral("RegisterEvent") : QStringLiteral("DeregisterEvent"));
        call << event;
        if (on) call << QStringList() << QString();
        bus.asyncCall(call, kTimeoutMs);
    }
}

void AccessibleFocus::onStateChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() < 2 || args[0].toString() != QLatin1String("focused")) return;
    if (args[1].toInt() == 1) {
        setFocusApp(message.service());
        lookUp(message.service(), message.path(), ++m_focusSerial);
    } else if (message.service() == m_focusApp) {
        // Left without a new focus in the same application (yet).
        ++m_focusSerial;
        setTyping(false);
        emit focusSeen();
    }
}

void AccessibleFocus::onActivate(const QDBusMessage& message) {
    const QString app = message.service();
    m_activeApp = app;
    m_activeWindow = message.path();
    if (!m_focusApp.isEmpty() && app != m_focusApp) {
        // A window of another application: the focus is there now, and its
        // own focus event tells on what.
        focusGone();
        return;
    }
    // The application that did not answer for its focused object yet may now.
    if (!app.isEmpty() && m_retry.serial == m_focusSerial && m_retry.sender == app) retryLookUp();
}

void AccessibleFocus::onDeactivate(const QDBusMessage& message) {
    // The focus went to another window, maybe one of a program that does
    // not speak to the accessibility bus.
    if (message.service() != m_focusApp) return;
    focusGone();
}

void AccessibleFocus::onDestroy(const QDBusMessage& message) {
    // Only the window known to hold the focus: an application opens and
    // closes windows of its own (menus, tooltips) while a field keeps it.
    if (message.service() != m_focusApp || message.service() != m_activeApp || message.path() != m_activeWindow) return;
    focusGone();
}

void AccessibleFocus::focusGone() {
    setFocusApp(QString());
    ++m_focusSerial;
    m_retryTimer.stop();
    setTyping(false);
    emit focusSeen();
}

void AccessibleFocus::setFocusApp(const QString& app) {
    if (app == m_focusApp) return;
    m_focusApp = app;
    if (m_appWatch) m_appWatch->setWatchedServices(app.isEmpty() ? QStringList() : QStringList{app});
}

void AccessibleFocus::retryLookUp() {
    if (m_retry.serial != m_focusSerial || m_retry.sender != m_focusApp || m_retry.asking) return;
    m_retryTimer.stop();
    m_retry.asking = true;
    ++m_retry.tries;
    lookUp(m_retry.sender, m_retry.path, m_retry.serial);
}

QCoro::Task<void> AccessibleFocus::lookUp(QString sender, QString path, int serial) {
    QPointer<AccessibleFocus> self(this);
    QDBusConnection bus(m_busName);
    auto ask = [&](const char* method) {
        return bus.asyncCall(QDBusMessage::createMethodCall(sender, path, kAccessible, QString::fromLatin1(method)),
                             kTimeoutMs);
    };
    QDBusPendingCall asked = ask("GetRole");
    const QDBusMessage role = co_await asked;
    if (!self || serial != m_focusSerial) co_return;
    if (m_retry.serial == serial) m_retry.asking = false;
    static const QStringList notYet = {QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                       QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                       QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")};
    if (role.type() == QDBusMessage::ErrorMessage && notYet.contains(role.errorName())) {
        // Told of before it exists on the bus: asked again later, and typing
        // is off meanwhile (the focus has left whatever had it).
        if (m_retry.serial != serial || m_retry.path != path) m_retry = {sender, path, serial, 0};
        setTyping(false);
        if (m_retry.tries < kMostRetries) {
            m_retryTimer.start(std::min(100 << std::min(m_retry.tries, 5), 2000));
            co_return;
        }
        qCDebug(lcPlatform) << "the focused object never answered:" << role.errorMessage();
        emit focusSeen();
        co_return;
    }
    asked = ask("GetState");
    const QDBusMessage states = co_await asked;
    if (!self || serial != m_focusSerial) co_return;
    asked = ask("GetInterfaces");
    const QDBusMessage interfaces = co_await asked;
    if (!self || serial != m_focusSerial) co_return;
    auto first = [](const QDBusMessage& m) {
        return m.type() == QDBusMessage::ReplyMessage && !m.arguments().isEmpty() ? m.arguments().first() : QVariant();
    };
    setTyping(role.type() == QDBusMessage::ReplyMessage &&
              takesText(first(role).toUInt(), uintList(first(states)), first(interfaces).toStringList()));
    emit focusSeen();
}

QCoro::Task<void> AccessibleFocus::findFocus(int generation, int serial) {
    QPointer<AccessibleFocus> self(this);
    QDBusConnection bus(m_busName);
    auto ask = [&bus](const Ref& at, const char* method) {
        return bus.asyncCall(
            QDBusMessage::createMethodCall(at.service, at.path, kAccessible, QString::fromLatin1(method)), kTimeoutMs);
    };
    auto stale = [&] { return !self || generation != m_generation || serial != m_focusSerial; };
    QDBusPendingCall asked = ask({kRegistry, kDesktopPath}, "GetChildren");
    const QDBusMessage appsReply = co_await asked;
    if (stale()) co_return;
    const QList<Ref> apps = refList(appsReply);
    std::optional<Ref> focused;
    QString focusedWindow;
    int searched = 0;
    for (const Ref& app : apps) {
        asked = ask(app, "GetChildren");
        const QDBusMessage windowsReply = co_await asked;
        if (stale()) co_return;
        const QList<Ref> windows = refList(windowsReply);
        for (const Ref& window : windows) {
            asked = ask(window, "GetState");
            const QDBusMessage windowState = co_await asked;
            if (stale()) co_return;
            if (!(stateWord(windowState) & (1u << activeState))) continue;
            // Breadth first through what shows: the focus is never in a
            // hidden part, nor among the rows a table makes up on demand.
            QList<Ref> next = {window};
            while (!next.isEmpty() && !focused && searched < kMostSearched) {
                const Ref at = next.takeFirst();
                ++searched;
                asked = ask(at, "GetState");
                const QDBusMessage stateReply = co_await asked;
                if (stale()) co_return;
                const uint state = stateWord(stateReply);
                if (at.path != window.path && (state & (1u << focusedState))) {
                    focused = at;
                    break;
                }
                if (!(state & (1u << showingState)) || (state & (1u << managesDescendantsState))) continue;
                asked = ask(at, "GetChildren");
                const QDBusMessage childrenReply = co_await asked;
                if (stale()) co_return;
                next += refList(childrenReply);
            }
            if (focused) {
                focusedWindow = window.path;
                break;
            }
        }
        if (focused) break;
    }
    if (!focused) {
        qCDebug(lcPlatform) << "no focused accessible among" << apps.size() << "applications";
        setTyping(false);
        emit focusSeen();
        co_return;
    }
    setFocusApp(focused->service);
    m_activeApp = focused->service;
    m_activeWindow = focusedWindow;
    lookUp(focused->service, focused->path, serial);
}

void AccessibleFocus::setTyping(bool typing) {
    if (m_typing.exchange(typing) != typing) emit typingChanged(typing);
}
