#pragma once
// Paired Bluetooth devices from BlueZ over the system D-Bus.

#include "platform/Records.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QVector>

namespace BlueZ {

// ObjectManager.GetManagedObjects decoded: object path -> interface name ->
// property name -> value.
using ManagedObjects = QMap<QString, QMap<QString, QVariantMap>>;

// The devices of org.bluez.Device1 objects that are paired (or bonded) or
// connected: connected ones first, each group in object-path order.
//   id        = Address, else the name, else the object path
//   name      = Alias, else Name, else Address
//   battery   = org.bluez.Battery1.Percentage on the same object, when present
//   connected = Connected
//   kind      = kindFromIcon(Icon)
// Devices only seen in a scan (neither paired nor connected) are left out.
QVector<BTDevice> devicesFromObjects(const ManagedObjects& objects);

// BlueZ's freedesktop icon name ("input-keyboard") as a device kind
// ("Keyboard"); "Device" when missing or unknown.
QString kindFromIcon(const QString& icon);

// Asks org.bluez for its objects on the system bus (or the bus at
// `busAddress`, when given), through a connection of its own made for this
// call, so any thread may call it. Each D-Bus round trip gives up after
// `timeoutMs`. No bus, no BlueZ (checked first, so the call never starts the
// daemon through bus activation), or an error: empty.
ManagedObjects managedObjects(int timeoutMs = 2000, const QString& busAddress = QString());

}  // namespace BlueZ
