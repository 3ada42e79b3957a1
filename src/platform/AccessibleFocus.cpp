#include "platform/AccessibleFocus.h"

#include "platform/Async.h"
#include "platform/Log.h"

#include <QCoroDBus>
#include <QCoroFuture>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kFocusEvent = QStringLiteral("object:state-changed:focused");
const QString kDeactivateEvent = QStringLiteral("window:deactivate");
constexpr int kTimeoutMs = 3000;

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

}  // namespace

AccessibleFocus& AccessibleFocus::shared() {
    static auto* focus = new AccessibleFocus(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *focus;
}

AccessibleFocus::AccessibleFocus(QDBusConnection session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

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
    if (!m_busName.isEmpty()) {
        registerEvents(false);
        QDBusConnection::disconnectFromBus(m_busName);
        m_busName.clear();
    }
    m_focusApp.clear();
    ++m_focusSerial;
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
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Window"), QStringLiteral("Deactivate"), this,
                SLOT(onDeactivate(QDBusMessage)));
    registerEvents(true);
    emit followed(true);
}

void AccessibleFocus::registerEvents(bool on) {
    QDBusConnection bus(m_busName);
    for (const QString& event : {kFocusEvent, kDeactivateEvent}) {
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
        m_focusApp = message.service();
        lookUp(message.service(), message.path(), ++m_focusSerial);
    } else if (message.service() == m_focusApp) {
        // Left without a new focus in the same application (yet).
        ++m_focusSerial;
        setTyping(false);
        emit focusSeen();
    }
}

void AccessibleFocus::onDeactivate(const QDBusMessage& message) {
    // The focus went to another window, maybe one of a program that does
    // not speak to the accessibility bus.
    if (message.service() != m_focusApp) return;
    ++m_focusSerial;
    setTyping(false);
    emit focusSeen();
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

void AccessibleFocus::setTyping(bool typing) {
    if (m_typing.exchange(typing) != typing) emit typingChanged(typing);
}
