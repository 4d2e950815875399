// Storage hotplug: file-system detection from Debian's disktype on real
// FAT and ext images; the events in sandbox roots; and a stick image
// plugged in, in real mode inside private namespaces (the image is the
// device node's stand-in on a private /dev; a recording stand-in takes the
// place of /bin/mount there, since a real mount of an image would need
// the host's loop devices), mounted, its configuration backup restored
// only when asked for and only once, and released.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "init/storage.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

bool have(const char *tool) { return testsupport::run_shell(std::string("command -v ") + tool).status == 0; }

// The type detect_fs_type finds in disktype's analysis of an image made
// by the mkfs command line ("" for none).
std::string detected(const std::string &dir, const std::string &mkfs) {
  std::string img = dir + "/img";
  RunResult r = testsupport::run_shell("rm -f " + img + " && truncate -s 8M " + img + " && " + mkfs + " " + img +
                                       " >/dev/null 2>&1 && disktype " + img);
  EXPECT_EQ(r.status, 0) << mkfs << r.err;
  std::string type;
  for (const auto &line : testsupport::lines_of(r.out))
    if (auto t = detect_fs_type(line)) type = *t;
  return type;
}

}  // namespace

TEST(Storage, DetectsFatAndExtImages) {
  if (!have("disktype") || !have("mkfs.vfat") || !have("mke2fs")) GTEST_SKIP() << "no disktype, mkfs.vfat or mke2fs";
  Sandbox sb("virtual");  // a scratch directory
  const std::string dir = sb.root();
  EXPECT_EQ(detected(dir, "mkfs.vfat -n STICK"), "vfat");
  EXPECT_EQ(detected(dir, "mkfs.vfat -F 32 -n STICK"), "vfat");
  // disktype names ext2 and ext3 with 128-byte inodes by their names; the
  // ext3 driver of the router is the ext2 one.
  EXPECT_EQ(detected(dir, "mke2fs -q -F -t ext2 -I 128"), "ext2");
  EXPECT_EQ(detected(dir, "mke2fs -q -F -t ext3 -I 128"), "ext2");
  // Ext4 (and what today's mke2fs makes with 256-byte inodes) is not taken.
  EXPECT_EQ(detected(dir, "mke2fs -q -F -t ext4"), "");
  EXPECT_EQ(detect_fs_type("XFS file system").value_or(""), "xfs");
  EXPECT_EQ(detect_fs_type("UDF file system").value_or(""), "udf");
  EXPECT_EQ(detect_fs_type("ISO9660 file system").value_or(""), "iso9660");
  EXPECT_FALSE(detect_fs_type("FAT partition map").has_value());
}

TEST(Storage, EventsInTheSandbox) {
  Sandbox sb("virtual");
  testsupport::Env disk = {{"ACTION", "add"}, {"DEVPATH", "/devices/usb1/host0/block/sda"}};
  // Off: nothing at all.
  ASSERT_EQ(sb.service({"hotplug_block", "start"}, disk).status, 0);
  EXPECT_TRUE(sb.journal().empty());

  sb.set("usb_automnt", "1");
  // A partition's event only tunes the read-ahead.
  sb.write("/sys/devices/usb1/host0/block/sda/sda1/partition", "1");
  sb.clear_journal();
  ASSERT_EQ(sb.service({"hotplug_block", "start"},
                       {{"ACTION", "add"}, {"DEVPATH", "/devices/usb1/host0/block/sda/sda1"}})
                .status,
            0);
  EXPECT_EQ(sb.journal(), (std::vector<std::string>{"write /sys/block/sda/queue/read_ahead_kb 1024"}));

  // A disk the kernel describes: its node, then the analysis; an empty
  // analysis (the sandbox runs no disktype) is an unsupported disk.
  sb.write("/sys/devices/usb1/host0/block/sda/dev", "8:0\n");
  sb.write("/proc/scsi/usb-storage/0", "");
  sb.set("drive_ra", "512");
  sb.clear_journal();
  ASSERT_EQ(sb.service({"hotplug_block", "start"}, disk).status, 0);
  EXPECT_TRUE(sb.journaled("mknod /dev/sda 8 0"));
  EXPECT_TRUE(sb.journaled("run disktype /dev/sda"));
  EXPECT_TRUE(sb.journaled("run hdparm -S 242 /dev/sda"));
  EXPECT_TRUE(sb.journaled("run blockdev --setra 512 /dev/sda"));
  EXPECT_EQ(sb.read("/tmp/disktype.dump"),
            "Status: <b>Not mounted - Unsupported file system or disk not formated</b>\n");
  EXPECT_TRUE(sb.journal_starting("run /bin/mount").empty());

  // USB interface events: mass storage (8/6) looks for a disk, 8/1 and
  // other classes do not; 0/0/0 without INTERFACE counts as storage.
  struct Case {
    const char *type, *iface;
    bool looks;
  } cases[] = {{"8/6/80", nullptr, true}, {"8/1/0", nullptr, false}, {"0/0/0", nullptr, true},
               {"0/0/0", "8/6/80", true}, {"0/0/0", "3/1/1", false}, {"9/0/0", nullptr, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.iface ? c.iface : "-"));
    sb.clear_journal();
    testsupport::Env env = {{"ACTION", "add"}, {"TYPE", c.type}};
    if (c.iface) env["INTERFACE"] = c.iface;
    ASSERT_EQ(sb.service({"hotplug_usb", "start"}, env).status, 0);
    EXPECT_EQ(sb.journaled("run disktype /dev/sda"), c.looks);
  }

  // A device path that climbs out of /sys is not used.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"hotplug_block", "start"}, {{"ACTION", "add"}, {"DEVPATH", "/devices/../../../sda"}}).status,
            0);
  EXPECT_TRUE(sb.journal_starting("write").empty());
  EXPECT_TRUE(sb.journal_starting("mknod").empty());

  // Removal: the sharing stops, the mount point is unmounted.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"hotplug_usb", "start"}, {{"ACTION", "remove"}, {"TYPE", "8/6/80"}}).status, 0);
  EXPECT_TRUE(sb.journaled("run /bin/umount /mnt"));
  EXPECT_TRUE(sb.journaled("write /proc/sys/vm/drop_caches 3"));
  EXPECT_FALSE(sb.exists("/tmp/disktype.dump"));
  // A configured mount point is one directory below /, never one of the
  // system's own directories.
  for (auto [setting, target] : std::vector<std::pair<const char *, const char *>>{
           {"usb", "/usb"}, {"jffs", "/jffs"}, {"etc", "/mnt"}, {"bin", "/mnt"}, {"../x", "/mnt"}}) {
    SCOPED_TRACE(setting);
    sb.set("usb_mntpoint", setting);
    sb.clear_journal();
    ASSERT_EQ(sb.service({"hotplug_usb", "start"}, {{"ACTION", "remove"}, {"TYPE", "8/6/80"}}).status, 0);
    EXPECT_TRUE(sb.journaled(std::string("run /bin/umount ") + target));
  }
}

TEST(StorageKernel, StickImageMountedSharedAndReleased) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  if (!have("disktype") || !have("mkfs.vfat")) GTEST_SKIP() << "no disktype or mkfs.vfat";
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  // A private /dev and /mnt; the stick is an image standing in for the
  // card reader's node mmcblk0 (a FAT file system without partitions).
  for (const char *d : {"/dev", "/mnt"}) ASSERT_EQ(mount("tmpfs", d, "tmpfs", 0, "mode=0755"), 0) << d;
  ASSERT_EQ(lantest::sh("truncate -s 8M /dev/mmcblk0 && mkfs.vfat -n STICK /dev/mmcblk0 >/dev/null").status, 0);
  std::ofstream("/tmp/mount-stand-in") << "#!/bin/sh\necho \"$*\" >> /tmp/mounts.log\n";
  chmod("/tmp/mount-stand-in", 0755);
  ASSERT_EQ(mount("/tmp/mount-stand-in", "/bin/mount", nullptr, MS_BIND, nullptr), 0);
  lantest::set({{"usb_automnt", "1"}, {"usb_mntpoint", "mnt"}, {"backup_hash", ""}, {"custom_configs", "wol x;y"}});
  // The configuration backup the stick holds: a flash image of this store
  // with one key more.
  lantest::set({{"from_backup", "yes"}});
  ASSERT_EQ(lantest::sh(std::string(NVRAM_BIN) + " commit && mkdir -p /mnt/discmmcblk0 && "
                        "cp /etc/nvram/flash.img /mnt/discmmcblk0/nvrambak.bin").status,
            0);
  lantest::set({{"from_backup", ""}});

  testsupport::Env add = {{"ACTION", "add"}, {"DEVPATH", "/devices/platform/mmc0/block/mmcblk0"}};
  auto plug = [&] {
    RunResult r = testsupport::run_program({SERVICE_BIN, "hotplug_block", "start"}, add, 120);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  plug();
  EXPECT_EQ(lantest::out("cat /tmp/mounts.log"), "-t vfat -o iocharset=utf8 /dev/mmcblk0 /mnt/discmmcblk0");
  std::string dump = lantest::out("cat /tmp/disktype.dump");
  EXPECT_NE(dump.find("FAT12 file system"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Status: <b>Mounted on /mnt</b>"), std::string::npos) << dump;
  // The backup is not restored unasked.
  EXPECT_EQ(lantest::get("from_backup"), "");
  EXPECT_EQ(lantest::get("backup_hash"), "");
  std::string journal = lantest::out("cat /tmp/.sandbox/journal 2>/dev/null");
  EXPECT_EQ(journal.find("host kill 1"), std::string::npos);

  // Asked for: restored once, the router told to reboot; the same stick
  // again restores nothing.
  lantest::set({{"usb_restore_backup", "1"}});
  plug();
  EXPECT_EQ(lantest::get("from_backup"), "yes");
  EXPECT_EQ(lantest::get("backup_hash").size(), 32u);
  EXPECT_EQ(lantest::get("usb_restore_backup"), "0");
  journal = lantest::out("cat /tmp/.sandbox/journal");
  EXPECT_NE(journal.find("host kill 1 15"), std::string::npos) << journal;
  lantest::set({{"usb_restore_backup", "1"}, {"from_backup", "changed"}});
  std::string hash = lantest::get("backup_hash");
  plug();
  EXPECT_EQ(lantest::get("from_backup"), "changed");
  EXPECT_EQ(lantest::get("backup_hash"), hash);

  // Removal unmounts the device.
  RunResult r = testsupport::run_program({SERVICE_BIN, "hotplug_block", "start"},
                                         {{"ACTION", "remove"}, {"DEVPATH", "/devices/platform/mmc0/block/mmcblk0"}},
                                         60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(lantest::sh("test -e /tmp/disktype.dump").status, 0);
}
