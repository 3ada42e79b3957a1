#pragma once
// The volume that holds "/": the name the interface gives it and its file
// system's real type. The name is the file system's label, else the model
// of the disk it lives on, else the device's name.
//
// Parsing is pure (mountinfo text in, record out); the lookups take the /sys
// and /dev roots so tests can point them at fixtures. Any thread.

#include <QString>

namespace RootVolume {

struct Mount {
    QString majorMinor;   // "259:2"
    QString source;       // "/dev/nvme0n1p2", or "overlay", "rootfs"...
    QString fsType;       // "ext4", "btrfs"...
    bool operator==(const Mount&) const = default;
};

// The mount of "/" in /proc/self/mountinfo text (the last one: a later mount
// on "/" hides the earlier). Empty fields when there is none.
Mount parseMountInfo(const QString& mountinfo);

// Decodes the "\x20" escapes udev writes into /dev/disk/by-label names.
QString decodeLabel(const QString& escaped);

// The shown name of a mount: label (from devRoot/disk/by-label), else the
// disk's model (from sysRoot/dev/block/<maj:min>), else the device name.
QString volumeName(const Mount& mount, const QString& sysRoot, const QString& devRoot);

// This machine's root volume, read once per process.
const Mount& rootMount();
QString name();
QString fsType();

}  // namespace RootVolume
