#pragma once
// Cumulative bytes read and written by the machine's disks, from
// /proc/diskstats. Only whole physical devices count: those under /sys/block
// with a `device` link. Partitions would count their disk's bytes twice, and
// loop, RAM, zram, device-mapper and md devices pass their I/O on to (or come
// from) the physical disks below them.

#include "platform/Records.h"

#include <QByteArray>
#include <QVector>
#include <QSet>
#include <QString>
#include <utility>

namespace DiskStats {

// Names of the whole physical devices in a /sys/block folder, in the form
// /proc/diskstats uses ("cciss!c0d0" in sysfs is "cciss/c0d0" there).
QSet<QString> wholeDevices(const QString& sysBlockDir);

// (read, written) bytes summed over `devices`: sectors read (field 6) and
// sectors written (field 10), each sector 512 bytes whatever the device's
// block size. Lines that are cut short or malformed add nothing.
std::pair<quint64, quint64> parseDiskstats(const QByteArray& diskstats, const QSet<QString>& devices);
// The same devices one by one, in the file's order: (read, written) bytes.
QVector<NamedBytes> parseDiskstatsPerDevice(const QByteArray& diskstats, const QSet<QString>& devices);

}  // namespace DiskStats
