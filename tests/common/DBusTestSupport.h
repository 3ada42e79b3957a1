#pragma once
// Test doubles for the desktop's session bus, shared by the platform and app
// tests: a StatusNotifierWatcher with its host, a settings portal, and readers
// of a status item's structured properties, on a private bus (PrivateBus.h,
// where busCall waits for a reply while the event loop runs).
//
// The fakes are QDBusVirtualObjects, which need no moc, and each lives on a
// thread of its own with its own connection: the code under test may then make
// a blocking call to them from the main thread without a deadlock.

#include "PrivateBus.h"

#include "platform/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>

namespace dbustest {

// Runs the event loop until `done` holds or `ms` have passed; true when it held.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Sends `msg` on `conn` and runs the event loop until its answer has been
// handled. The bus keeps one connection's messages to one peer in order, and
// the connection hands its answers on in the order they came: whatever
// `conn` asked of that peer before, and whatever it heard from the bus before
// the bus passed this on, has been handled by then.
inline bool roundTrip(const QDBusConnection& conn, const QDBusMessage& msg) {
    QDBusPendingCallWatcher watcher(conn.asyncCall(msg));
    bool answered = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    return waitFor([&] { return answered; });
}
// The same through the bus itself.
inline bool roundTrip(const QDBusConnection& conn) {
    return roundTrip(conn, QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetId"));
}

inline QVariant property(QDBusConnection conn, const QString& service, const QString& path, const QString& iface,
                         const QString& name) {
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    msg << iface << name;
    const QDBusMessage reply = busCall(conn, msg);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// A status item's IconPixmap and ToolTip as a host receives them.
inline SniImageVector sniImages(const QVariant& v) {
    SniImageVector out;
    if (v.userType() == qMetaTypeId<QDBusArgument>()) qvariant_cast<QDBusArgument>(v) >> out;
    return out;
}
inline SniToolTip sniToolTip(const QVariant& v) {
    SniToolTip out;
    if (v.userType() == qMetaTypeId<QDBusArgument>()) qvariant_cast<QDBusArgument>(v) >> out;
    return out;
}

// An object of a fake service, on a thread and a connection of its own.
class ThreadedObject : public QDBusVirtualObject {
public:
    ~ThreadedObject() override = default;

protected:
    // Call from the subclass's constructor.
    bool start(const QString& address, const QString& connectionName, const QString& path) {
        m_name = connectionName;
        m_path = path;
        m_conn = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, connectionName));
        if (!m_conn->isConnected()) return false;
        m_thread.start();
        moveToThread(&m_thread);
        return m_conn->registerVirtualObject(path, this);
    }
    // Call from the subclass's destructor.
    void stop() {
        if (m_conn) m_conn->unregisterObject(m_path);
        m_thread.quit();
        m_thread.wait();
        m_conn.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }
    QDBusConnection& conn() { return *m_conn; }
    mutable QMutex m_mutex;

private:
    QThread m_thread;
    std::unique_ptr<QDBusConnection> m_conn;
    QString m_name;
    QString m_path;
};

// org.kde.StatusNotifierWatcher, with or without a registered host.
class FakeWatcher : public ThreadedObject {
public:
    struct Registration {
        QString service;  // what the item passed
        QString sender;   // the unique name it called from
    };

    FakeWatcher(const QString& address, bool hostRegistered) : m_host(hostRegistered) {
        ok = start(address, "vorla-test-watcher", "/StatusNotifierWatcher") && claim();
    }
    ~FakeWatcher() override {
        stop();
        // The bus thread last wrote the list under the lock.
        QMutexLocker lock(&m_mutex);
        m_items.clear();
    }

    bool ok = false;

    QList<Registration> registrations() const {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    void setHostRegistered(bool host) {
        {
            QMutexLocker lock(&m_mutex);
            m_host = host;
        }
        conn().send(
            QDBusMessage::createSignal("/StatusNotifierWatcher", kIface,
                                       host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered"));
    }
    // The next `count` questions for IsStatusNotifierHostRegistered go
    // unanswered, as from a shell too busy to answer in time.
    void leaveHostQuestionsUnanswered(int count) {
        QMutexLocker lock(&m_mutex);
        m_silent = count;
    }
    int hostQuestionsLeftUnanswered() const {
        QMutexLocker lock(&m_mutex);
        return m_dropped;
    }
    // The watcher forgets an item whose owner is still there and says so, as
    // a host does that failed to read the item; `name` is how it names it.
    void drop(const QString& service, const QString& name) {
        {
            QMutexLocker lock(&m_mutex);
            m_items.removeIf([&](const Registration& r) { return r.service == service; });
        }
        QDBusMessage sig =
            QDBusMessage::createSignal("/StatusNotifierWatcher", kIface, "StatusNotifierItemUnregistered");
        sig << name;
        conn().send(sig);
    }
    // The watcher goes away and comes back (a restarting shell): it forgets its items.
    void restart() {
        conn().unregisterService(kIface);
        {
            QMutexLocker lock(&m_mutex);
            m_items.clear();
        }
        claim();
    }

    QString introspect(const QString&) const override {
        return "<interface name=\"org.kde.StatusNotifierWatcher\">"
               "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
               "direction=\"in\"/></method>"
               "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
               "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
               "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
               "</interface>";
    }

    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override {
        if (msg.interface() == kIface && msg.member() == "RegisterStatusNotifierItem") {
            const QString service = msg.arguments().value(0).toString();
            {
                QMutexLocker lock(&m_mutex);
                m_items.append({service, msg.service()});
            }
            connection.send(msg.createReply());
            QDBusMessage sig =
                QDBusMessage::createSignal("/StatusNotifierWatcher", kIface, "StatusNotifierItemRegistered");
            sig << service;
            connection.send(sig);
            return true;
        }
        if (msg.interface() == "org.freedesktop.DBus.Properties" && msg.member() == "Get") {
            if (msg.arguments().value(1).toString() == "IsStatusNotifierHostRegistered") {
                QMutexLocker lock(&m_mutex);
                if (m_silent > 0) {
                    --m_silent;
                    ++m_dropped;
                    return true;
                }
            }
            const QVariant v = value(msg.arguments().value(1).toString());
            if (!v.isValid()) {
                connection.send(msg.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty", "no such property"));
                return true;
            }
            connection.send(msg.createReply(QVariant::fromValue(QDBusVariant(v))));
            return true;
        }
        if (msg.interface() == "org.freedesktop.DBus.Properties" && msg.member() == "GetAll") {
            QVariantMap all;
            for (const char* name :
                 {"IsStatusNotifierHostRegistered", "RegisteredStatusNotifierItems", "ProtocolVersion"})
                all.insert(name, value(name));
            connection.send(msg.createReply(all));
            return true;
        }
        return false;
    }

private:
    static constexpr const char* kIface = "org.kde.StatusNotifierWatcher";
    bool claim() { return conn().registerService(kIface); }
    QVariant value(const QString& name) const {
        QMutexLocker lock(&m_mutex);
        if (name == "IsStatusNotifierHostRegistered") return m_host;
        if (name == "RegisteredStatusNotifierItems") {
            QStringList services;
            for (const auto& r : m_items) services << r.service;
            return services;
        }
        if (name == "ProtocolVersion") return 0;
        return {};
    }
    bool m_host;
    int m_silent = 0;
    int m_dropped = 0;
    QList<Registration> m_items;
};

// org.freedesktop.portal.Settings answering the colour scheme (ReadOne).
class FakePortal : public ThreadedObject {
public:
    explicit FakePortal(const QString& address, uint scheme) : m_scheme(scheme) {
        ok = start(address, "vorla-test-portal-settings", "/org/freedesktop/portal/desktop") &&
             conn().registerService("org.freedesktop.portal.Desktop");
    }
    ~FakePortal() override { stop(); }
    bool ok = false;

    void announce(uint scheme) {
        {
            QMutexLocker lock(&m_mutex);
            m_scheme = scheme;
        }
        QDBusMessage sig = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", kIface, "SettingChanged");
        sig << QString("org.freedesktop.appearance") << QString("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        conn().send(sig);
    }

    QString introspect(const QString&) const override {
        return "<interface name=\"org.freedesktop.portal.Settings\">"
               "<method name=\"ReadOne\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
               "<arg type=\"v\" direction=\"out\"/></method></interface>";
    }

    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override {
        if (msg.interface() != kIface || msg.member() != "ReadOne") return false;
        if (msg.arguments().value(0).toString() != "org.freedesktop.appearance" ||
            msg.arguments().value(1).toString() != "color-scheme") {
            connection.send(msg.createErrorReply("org.freedesktop.portal.Error.NotFound", "not found"));
            return true;
        }
        QMutexLocker lock(&m_mutex);
        connection.send(msg.createReply(QVariant::fromValue(QDBusVariant(QVariant(m_scheme)))));
        return true;
    }

private:
    static constexpr const char* kIface = "org.freedesktop.portal.Settings";
    uint m_scheme;
};

}  // namespace dbustest
