// Bluetooth devices from BlueZ's object tree: the pure mapping over hand-built
// trees, and the D-Bus call against a private bus daemon holding a stand-in
// org.bluez (or nothing at all).

#include "PrivateBus.h"
#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/BlueZ.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kBattery = QStringLiteral("org.bluez.Battery1");

QVariantMap device(const char* alias, const char* address, bool paired, bool connected, const char* icon) {
    QVariantMap p;
    if (alias) p.insert("Alias", QString::fromUtf8(alias));
    if (address) p.insert("Address", QString::fromLatin1(address));
    p.insert("Paired", paired);
    p.insert("Connected", connected);
    if (icon) p.insert("Icon", QString::fromLatin1(icon));
    return p;
}

struct Row {
    std::string id, name;
    std::optional<int> battery;
    bool connected;
    std::string kind;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.id << ", " << r.name << ", " << (r.battery ? std::to_string(*r.battery) : "none") << ", "
        << r.connected << ", " << r.kind << "}";
}
std::vector<Row> rows(const QVector<BTDevice>& devices) {
    std::vector<Row> out;
    for (const BTDevice& d : devices)
        out.push_back({d.id.toStdString(), d.name.toStdString(), d.battery, d.connected, d.kind.toStdString()});
    return out;
}

BlueZ::ManagedObjects sampleTree() {
    BlueZ::ManagedObjects objects;
    // The adapter and BlueZ's own objects carry no Device1.
    objects["/org/bluez"]["org.bluez.AgentManager1"] = {};
    objects["/org/bluez/hci0"]["org.bluez.Adapter1"] = {{"Address", "00:1A:7D:DA:71:13"}, {"Powered", true}};
    // Paired, not connected.
    objects["/org/bluez/hci0/dev_11_11_11_11_11_11"][kDevice] =
        device("Desk Speaker", "11:11:11:11:11:11", true, false, "audio-card");
    // Connected with a battery.
    objects["/org/bluez/hci0/dev_22_22_22_22_22_22"][kDevice] =
        device("MX Master 3", "22:22:22:22:22:22", true, true, "input-mouse");
    objects["/org/bluez/hci0/dev_22_22_22_22_22_22"][kBattery] = {{"Percentage", QVariant::fromValue<uchar>(40)}};
    // Connected keyboard without a battery.
    objects["/org/bluez/hci0/dev_33_33_33_33_33_33"][kDevice] =
        device("K380", "33:33:33:33:33:33", true, true, "input-keyboard");
    // Only seen in a scan: not listed.
    objects["/org/bluez/hci0/dev_44_44_44_44_44_44"][kDevice] =
        device("Neighbour's TV", "44:44:44:44:44:44", false, false, "video-display");
    // Paired earbuds, no icon, battery reported.
    objects["/org/bluez/hci0/dev_55_55_55_55_55_55"][kDevice] =
        device("Buds", "55:55:55:55:55:55", true, false, nullptr);
    objects["/org/bluez/hci0/dev_55_55_55_55_55_55"][kBattery] = {{"Percentage", 80}};
    return objects;
}

using ::testing::ElementsAre;

}  // namespace

TEST(BlueZDevices, ConnectedFirstThenPairedScanOnlyLeftOut) {
    EXPECT_THAT(rows(BlueZ::devicesFromObjects(sampleTree())),
                ElementsAre(Row{"22:22:22:22:22:22", "MX Master 3", 40, true, "Mouse"},
                            Row{"33:33:33:33:33:33", "K380", std::nullopt, true, "Keyboard"},
                            Row{"11:11:11:11:11:11", "Desk Speaker", std::nullopt, false, "Speaker"},
                            Row{"55:55:55:55:55:55", "Buds", 80, false, "Device"}));
}

TEST(BlueZDevices, MissingPropertiesFallBack) {
    BlueZ::ManagedObjects objects;
    // No Alias: the Name; no Address: the name is the id.
    objects["/org/bluez/hci0/dev_a"][kDevice] = {{"Name", "Headset X"}, {"Paired", true}, {"Icon", "audio-headset"}};
    // Neither name nor address: the object path keeps ids apart.
    objects["/org/bluez/hci0/dev_b"][kDevice] = {{"Bonded", true}};
    // Only an address.
    objects["/org/bluez/hci0/dev_c"][kDevice] = {{"Address", "CC:CC:CC:CC:CC:CC"}, {"Connected", true}};
    // A battery interface without a percentage, and one whose value is not a number.
    objects["/org/bluez/hci0/dev_d"][kDevice] = device("Pad", "DD:DD:DD:DD:DD:DD", true, false, "input-gaming");
    objects["/org/bluez/hci0/dev_d"][kBattery] = {};
    objects["/org/bluez/hci0/dev_e"][kDevice] = device("Pen", "EE:EE:EE:EE:EE:EE", true, false, "input-tablet");
    objects["/org/bluez/hci0/dev_e"][kBattery] = {{"Percentage", "full"}};
    EXPECT_THAT(rows(BlueZ::devicesFromObjects(objects)),
                ElementsAre(Row{"CC:CC:CC:CC:CC:CC", "CC:CC:CC:CC:CC:CC", std::nullopt, true, "Device"},
                            Row{"Headset X", "Headset X", std::nullopt, false, "Headset"},
                            Row{"/org/bluez/hci0/dev_b", "", std::nullopt, false, "Device"},
                            Row{"DD:DD:DD:DD:DD:DD", "Pad", std::nullopt, false, "Gamepad"},
                            Row{"EE:EE:EE:EE:EE:EE", "Pen", std::nullopt, false, "Tablet"}));
}

TEST(BlueZDevices, EmptyTreeAndKinds) {
    EXPECT_TRUE(BlueZ::devicesFromObjects({}).isEmpty());
    // The Bluetooth page picks its symbol from "head", "key", "mouse", "phone" in the kind.
    EXPECT_EQ(BlueZ::kindFromIcon("audio-headphones"), "Headphones");
    EXPECT_EQ(BlueZ::kindFromIcon("phone"), "Phone");
    EXPECT_EQ(BlueZ::kindFromIcon("something-new"), "Device");
    EXPECT_EQ(BlueZ::kindFromIcon(""), "Device");
}

// ---- over D-Bus ------------------------------------------------------------

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using PathMap = QMap<QDBusObjectPath, InterfaceMap>;

// Answers GetManagedObjects at "/" like bluetoothd does.
class FakeObjectManager : public QDBusVirtualObject {
public:
    explicit FakeObjectManager(PathMap objects) : m_objects(std::move(objects)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetManagedObjects")) return false;
        connection.send(message.createReply(QVariant::fromValue(m_objects)));
        return true;
    }

private:
    PathMap m_objects;
};

// Runs the call off the main thread, as the sampling pass does, while the
// main thread serves the stand-in.
BlueZ::ManagedObjects callInBackground(const QString& address, int timeoutMs = 2000) {
    QFuture<BlueZ::ManagedObjects> f =
        QtConcurrent::run([address, timeoutMs] { return BlueZ::managedObjects(timeoutMs, address); });
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return f.result();
}

}  // namespace

TEST(BlueZBus, DecodesTheDaemonsObjectTree) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<PathMap>();

    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-bluez"));
    ASSERT_TRUE(server.isConnected());

    // Bus up, BlueZ absent: nothing, and no activation attempt.
    EXPECT_TRUE(callInBackground(bus.address()).isEmpty());

    const BlueZ::ManagedObjects tree = sampleTree();
    PathMap objects;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) objects.insert(QDBusObjectPath(it.key()), it.value());
    FakeObjectManager manager(objects);
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/"), &manager, QDBusConnection::SingleNode));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.bluez")));

    const BlueZ::ManagedObjects got = callInBackground(bus.address());
    EXPECT_EQ(got.size(), 7);
    EXPECT_THAT(rows(BlueZ::devicesFromObjects(got)), ::testing::ContainerEq(rows(BlueZ::devicesFromObjects(tree))));

    server.unregisterObject(QStringLiteral("/"));
    server.unregisterService(QStringLiteral("org.bluez"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-bluez"));
}

TEST(BlueZBus, NoBusGivesNothing) {
    QTemporaryDir dir;
    const QString nowhere = QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/no-socket");
    EXPECT_TRUE(BlueZ::managedObjects(2000, nowhere).isEmpty());
    EXPECT_TRUE(callInBackground(nowhere).isEmpty());
}

TEST(BlueZBus, ReaderOnThisMachineNeverFails) {
    // Whatever this machine has (often no system bus or no BlueZ), the reader
    // answers a list and every listed device has an id.
    MetricReader reader;
    for (const BTDevice& d : reader.bluetooth()) EXPECT_FALSE(d.id.isEmpty());
}
