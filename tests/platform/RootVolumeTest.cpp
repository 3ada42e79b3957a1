#include "TestUtil.h"

#include "platform/RootVolume.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using RootVolume::Mount;

TEST(RootVolume, ParsesTheRootMount) {
    struct Case {
        const char* name;
        const char* text;
        Mount mount;
    };
    const Case cases[] = {
        {"ext4 on a partition",
         "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
         "27 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n",
         {"259:2", "/dev/nvme0n1p2", "ext4"}},
        {"no optional fields", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n", {"254:0", "/dev/vda", "ext4"}},
        {"btrfs subvolume", "30 1 0:26 /@ / rw,relatime shared:1 master:2 - btrfs /dev/sda3 rw,subvol=/@\n",
         {"0:26", "/dev/sda3", "btrfs"}},
        {"a later mount on / hides the first",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / / rw - overlay overlay rw,lowerdir=/x\n",
         {"0:40", "overlay", "overlay"}},
        {"a mount point that only starts like /", "5 1 8:2 / /\\040root rw - ext4 /dev/sda2 rw\n", {}},
        {"nothing on /", "22 1 0:21 / /proc rw - proc proc rw\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(RootVolume::parseMountInfo(QString::fromLatin1(c.text)), c.mount) << c.name;
}

TEST(RootVolume, DecodesLabels) {
    EXPECT_EQ(RootVolume::decodeLabel("My\\x20Disk"), "My Disk");
    EXPECT_EQ(RootVolume::decodeLabel("root"), "root");
    EXPECT_EQ(RootVolume::decodeLabel("odd\\x2"), "odd\\x2");
}

TEST(RootVolume, NameIsTheLabelElseTheModelElseTheDevice) {
    QTemporaryDir tmp;
    const QString sys = tmp.path() + "/sys", dev = tmp.path() + "/dev";
    auto write = [&](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // A disk nvme0n1 with partition p2 (259:2), and a label for p2.
    write(dev + "/nvme0n1p2", "");
    write(sys + "/devices/nvme0n1/device/model", "Fast SSD 1TB   \n");
    write(sys + "/devices/nvme0n1/nvme0n1p2/partition", "2\n");
    QDir().mkpath(sys + "/dev/block");
    QFile::link(sys + "/devices/nvme0n1/nvme0n1p2", sys + "/dev/block/259:2");
    const Mount partition{"259:2", "/dev/nvme0n1p2", "ext4"};

    EXPECT_EQ(RootVolume::volumeName(partition, sys, dev), "Fast SSD 1TB") << "no label yet: the disk's model";
    QDir().mkpath(dev + "/disk/by-label");
    QFile::link("../../nvme0n1p2", dev + "/disk/by-label/Linux\\x20Root");
    EXPECT_EQ(RootVolume::volumeName(partition, sys, dev), "Linux Root");

    EXPECT_EQ(RootVolume::volumeName({"8:1", "/dev/sda1", "ext4"}, sys, dev), "sda1") << "neither: the device";
    EXPECT_EQ(RootVolume::volumeName({"0:40", "overlay", "overlay"}, sys, dev), "overlay");
    EXPECT_EQ(RootVolume::volumeName({}, sys, dev), "");
}
