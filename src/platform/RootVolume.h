#pragma once
// What the root file system is: its type as mounted and a name a person
// recognises for the disk it lives on. The Disk page's Volume card and the
// Dashboard's "Disk" row show these.
//
// The parsers are pure functions over text; the reader takes the roots of
// /proc, /sys and /dev so tests point it at a fixture tree.

#include <QByteArray>
#include <QString>
#include <optional>

namespace RootVolume {

struct Roots {
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
};

// One line of /proc/self/mountinfo, the fields this reader uses.
struct Mount {
    QString majorMinor;  // "259:2"; "0:31" for file systems without a block device (btrfs subvolumes, overlay)
    QString mountPoint;  // octal escapes (\040) decoded
    QString fsType;      // "ext4", "btrfs", "overlay"
    QString source;      // "/dev/nvme0n1p2", "overlay"
};

// The mount that is "/" now: the last mountinfo line whose mount point is
// mountPoint (a later mount hides the earlier ones at the same place).
// Absent when no line mounts there or the text is not mountinfo.
std::optional<Mount> parseMountInfo(const QByteArray& text, const QString& mountPoint = QStringLiteral("/"));

// A /dev/disk/by-label entry name as the label it stands for: udev writes
// unsafe bytes as \xHH ("My\x20Disk" is "My Disk").
QString decodeLabel(const QString& entry);

struct Info {
    QString fsType;  // empty when mountinfo cannot be read
    QString label;   // file system label; empty when it has none
    QString model;   // the model of the disk that holds it; empty when unknown
    QString device;  // kernel name of that disk ("nvme0n1"), else of the mounted device
    // The label, else the model, else the device name, else the mount's
    // source; "/" when nothing at all can be read.
    QString displayName() const;
};

// Reads <proc>/self/mountinfo, then finds the block device by its number in
// <sys>/class/block/*/dev (else by the source's name under <dev>), follows a
// partition to its disk and a mapped device (LVM, LUKS) to the first device
// under it, and looks its label up in <dev>/disk/by-label.
Info read(const Roots& roots = {});

// This machine's root volume, read once per process (the window's subtitles
// ask for it often; the disk under "/" does not change while Vorla runs).
const Info& root();

}  // namespace RootVolume
