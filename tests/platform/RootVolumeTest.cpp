// The root file system's type and disk name, from captured /proc, /sys and
// /dev trees: a labelled NVMe partition, LVM on a SATA disk, a btrfs
// subvolume and a container's overlay.

#include "TestUtil.h"

#include "platform/RootVolume.h"

#include <gtest/gtest.h>

namespace {

RootVolume::Roots rootsOf(const QString& tree) {
    const QString base = fixturePath(QStringLiteral("rootvolume/") + tree);
    return {base + "/proc", base + "/sys", base + "/dev"};
}

}  // namespace

TEST(RootVolume, ReadsTypeLabelModelAndName) {
    struct Case {
        const char* tree;
        QString fsType, label, model, device, shown;
    };
    const Case cases[] = {
        // The label wins; the partition leads to its disk's model.
        {"nvme", "ext4", "Fedora Root", "Samsung SSD 980 PRO 1TB", "nvme0n1", "Fedora Root"},
        // No label: a mapped device is followed down to the disk under it.
        {"lvm", "xfs", "", "WDC WD10EZEX-08W", "sda", "WDC WD10EZEX-08W"},
        // btrfs has no block device number; the source names the device.
        {"btrfs", "btrfs", "", "", "vda2", "vda2"},
        // The later of two mounts on "/" is the one in force.
        {"overlay", "overlay", "", "", "overlay", "overlay"},
        // Nothing readable at all.
        {"missing", "", "", "", "", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        const RootVolume::Info info = RootVolume::read(rootsOf(QString::fromLatin1(c.tree)));
        EXPECT_EQ(info.fsType, c.fsType);
        EXPECT_EQ(info.label, c.label);
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(info.device, c.device);
        EXPECT_EQ(info.displayName(), c.shown);
    }
}

TEST(RootVolume, ParsesMountInfoLines) {
    const QByteArray text =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "26 22 0:45 / /media/My\\040Files rw,relatime shared:30 master:2 - fuseblk /dev/sdb1 rw\n"
        "27 22 0:46 / /short rw\n"  // no separator: not a mountinfo line
        "garbage\n";
    const auto root = RootVolume::parseMountInfo(text);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->majorMinor, "259:2");
    EXPECT_EQ(root->fsType, "ext4");
    EXPECT_EQ(root->source, "/dev/nvme0n1p2");
    // Escaped spaces are decoded, and several optional fields are skipped.
    const auto media = RootVolume::parseMountInfo(text, QStringLiteral("/media/My Files"));
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(media->fsType, "fuseblk");
    EXPECT_EQ(media->source, "/dev/sdb1");
    EXPECT_FALSE(RootVolume::parseMountInfo(text, QStringLiteral("/short")).has_value());
    EXPECT_FALSE(RootVolume::parseMountInfo(QByteArray()).has_value());
}

TEST(RootVolume, DecodesUdevLabelEscapes) {
    EXPECT_EQ(RootVolume::decodeLabel(QStringLiteral("My\\x20Disk")), "My Disk");
    EXPECT_EQ(RootVolume::decodeLabel(QStringLiteral("Caf\\xc3\\xa9")), QString::fromUtf8("Café"));
    EXPECT_EQ(RootVolume::decodeLabel(QStringLiteral("plain")), "plain");
    // A broken escape is kept as written.
    EXPECT_EQ(RootVolume::decodeLabel(QStringLiteral("odd\\xZZ")), "odd\\xZZ");
}
