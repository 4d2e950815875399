// devinit, sysinit, the network-driver detection and the USB driver loader
// through the real binary in a sandbox root.
#include <sys/stat.h>

#include <algorithm>

#include "boot_fixture.h"
#include "tests/support/netns.h"

using namespace boottest;

namespace {

// Counts the lines that start with p. For "modprobe " this takes in the "modprobe -r" unloads as
// well as the loads.
int count_prefix(const Lines &lines, const std::string &p) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string &l) { return l.rfind(p, 0) == 0; }));
}

// One card per line, with fields separated by tabs. The detection compares hardware between boots,
// so appending a line to this is how a test adds a card.
const char kTwoCards[] = "0008\t8086100e\t0\n0010\t10ec8168\t0\n";

// The result of stat is not checked: when the image does not exist the structure stays zeroed, and
// the caller detects that by an inode number of 0.
struct stat flash_stat(const BootSandbox &sb) {
  struct stat st {};
  stat(sb.path("/etc/nvram/flash.img").c_str(), &st);
  return st;
}

}  // namespace

// The module follows svqos_aqd, but the default discipline can differ from it: "pie" with bbr
// still loads sch_pie while fq_codel becomes the default. An empty setting means sfq.
TEST(Devinit, RuntimeFileSystemAndQueueingDiscipline) {
  struct Case {
    const char *aqd, *congestion, *module, *qdisc;
  } cases[] = {
      {"codel", "", "insmod sch_codel", "codel"},
      {"fq_codel", "", "insmod sch_fq_codel", "fq_codel"},
      {"pie", "bbr", "insmod sch_pie", "fq_codel"},  // bbr wants fq_codel underneath
      {"", "", "insmod sch_sfq", "sfq"},
  };
  for (const auto &c : cases) {
    BootSandbox sb("virtual");
    sb.set({{"svqos_aqd", c.aqd}, {"tcp_congestion_control", c.congestion}});
    sb.start("devinit");
    EXPECT_TRUE(sb.journaled(c.module)) << c.aqd;
    EXPECT_EQ(sb.read("/proc/sys/net/core/default_qdisc").value_or(""), c.qdisc) << c.aqd;
    // The order matters: the device nodes and /dev/pts must come after the tmpfs is mounted on
    // /dev, which would otherwise hide them.
    EXPECT_TRUE(in_order(sb.journal(), {"mount proc proc /proc", "mount sysfs sysfs /sys",
                                        "mount debugfs debugfs /sys/kernel/debug",
                                        "mount ramfs ramfs /tmp", "host hotplug ''",
                                        "mount tmpfs none /dev size=512K", "mknod /dev/console 5 1",
                                        "mknod /dev/null 1 3", "mount devpts devpts /dev/pts"}));
    for (const char *d : {"/tmp/www", "/tmp/var", "/var/lock/subsys", "/var/run", "/var/tmp"})
      EXPECT_TRUE(sb.exists(d)) << d;
  }
}

TEST(Devinit, KernelOopsLog) {
  // The partition is found by its name "oops", and the module gets the number from the start of
  // that line: mtd5 gives mtddev=5.
  const char kMtd[] = "dev:    size   erasesize  name\nmtd5: 00020000 00010000 \"oops\"\n";
  {
    BootSandbox sb("router");
    sb.write("/proc/mtd", kMtd);
    // No setting is made here: on a router board the named partition is enough to load the module.
    sb.start("devinit");
    EXPECT_TRUE(sb.journaled("insmod mtdoops mtddev=5"));
  }
  {
    // No "oops" partition: the device from mtdoops_dev, one parameter.
    BootSandbox sb("router");
    sb.set({{"mtdoops", "1"}, {"mtdoops_dev", "mtd3"}});
    sb.start("devinit");
    EXPECT_TRUE(sb.journaled("insmod mtdoops mtddev=mtd3"));
  }
  {
    // The kernel splits module parameters at blanks: a device name that is
    // not a plain word could set other parameters, so nothing is loaded.
    BootSandbox sb("router");
    sb.set({{"mtdoops", "1"}, {"mtdoops_dev", "mtd3 record_size=1"}});
    sb.start("devinit");
    EXPECT_TRUE(sb.journal_with("insmod mtdoops").empty());
  }
  {
    BootSandbox sb("virtual");  // no flash partitions, whatever /proc/mtd says
    sb.write("/proc/mtd", kMtd);
    sb.start("devinit");
    EXPECT_TRUE(sb.journal_with("insmod mtdoops").empty());
  }
}

// First boot tries every PCI candidate once and keeps those that add an eth
// interface; the next boot loads exactly those; new hardware starts a new
// trial that never unloads a module loaded before it.
TEST(DriverDetection, TrialOnceThenTheKeptList) {
  // The sandbox's modules file states which interface a module adds when loaded. e1000 and r8169
  // add one each and are kept; 8139too is listed too but made to fail, so it must be left out.
  BootSandbox sb("virtual");
  sb.write("/proc/bus/pci/devices", kTwoCards);
  sb.write("/.sandbox/modules", "e1000 eth0\nr8169 eth1\n8139too eth5\n");
  // A module that is already loaded must be neither loaded nor unloaded by the trial, since
  // unloading it could cut off the host's network.
  sb.write("/proc/modules", "virtio_net 16384 0 - Live 0x0\n");  // the host's own
  sb.set_fail({"8139too"});
  sb.start("sysinit");
  EXPECT_EQ(sb.get("pcidrivers"), "e1000 r8169");
  EXPECT_EQ(sb.get("intel_eth"), "1");
  Lines j = sb.journal();
  EXPECT_FALSE(sb.journaled("modprobe virtio_net"));
  EXPECT_FALSE(sb.journaled("modprobe -r virtio_net"));
  // A module that failed to load is still cleaned up afterwards; either unload command is
  // accepted.
  EXPECT_TRUE(in_order(j, {"modprobe 8139too", "rmmod 8139too"}) ||
              in_order(j, {"modprobe 8139too", "modprobe -r 8139too"}));
  EXPECT_TRUE(sb.journaled("modprobe e1000"));
  EXPECT_FALSE(sb.journaled("modprobe -r e1000"));
  EXPECT_TRUE(sb.journaled("modprobe -r tg3")) << "tg3 adds nothing without a card";
  EXPECT_GT(count_prefix(j, "modprobe "), 140);  // the whole PCI list

  sb.clear_journal();
  // The card list is unchanged, so this boot uses the stored list. Comparing all modprobe lines
  // also rules out any unload.
  sb.start("sysinit");
  Lines loads;
  for (const auto &l : sb.journal_with("modprobe ")) loads.push_back(l);
  EXPECT_EQ(loads, (Lines{"modprobe e1000", "modprobe r8169"}));
  EXPECT_EQ(sb.get("intel_eth"), "1");

  // A card added: a new trial; the loaded, kept modules stay untouched.
  sb.write("/proc/bus/pci/devices", std::string(kTwoCards) + "0018\t14e41659\t0\n");
  // tg3 now adds eth2, which turns the module dropped in the first trial into one to keep.
  sb.write("/.sandbox/modules", "e1000 eth0\nr8169 eth1\ntg3 eth2\n");
  sb.clear_journal();
  sb.start("sysinit");
  EXPECT_EQ(sb.get("pcidrivers"), "e1000 r8169 tg3");
  for (const char *m : {"e1000", "r8169", "virtio_net"}) {
    EXPECT_FALSE(sb.journaled(std::string("modprobe ") + m)) << m;
    EXPECT_FALSE(sb.journaled(std::string("modprobe -r ") + m)) << m;
  }
}

// No module is said to add an interface here, so the trial ends with an empty list. That result
// must be remembered too, or a machine without a matching card would repeat the long trial at each
// boot.
TEST(DriverDetection, NothingKeptIsNotTriedAgainNorCommitted) {
  BootSandbox sb("virtual");
  sb.write("/proc/bus/pci/devices", kTwoCards);
  sb.start("sysinit");
  EXPECT_GT(sb.journal_with("modprobe ").size(), 140u);
  EXPECT_EQ(sb.get("intel_eth"), "0");
  struct stat before = flash_stat(sb);
  // An inode of 0 would mean there is no flash image, and the comparison below would then pass
  // without proving anything.
  ASSERT_NE(before.st_ino, 0u);
  sb.clear_journal();
  sb.start("sysinit");
  EXPECT_TRUE(sb.journal_with("modprobe ").empty());
  struct stat after = flash_stat(sb);
  // An image replaced by a new file changes its inode, and one rewritten in place changes its
  // time, so both are compared to show that nothing was committed.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // detectdrivers forces a new trial.
  sb.clear_journal();
  // The cards are still the same, so the new trial can come only from this command.
  sb.start("detectdrivers");
  EXPECT_GT(sb.journal_with("modprobe ").size(), 140u);
}

// usbnet adds no interface itself but stays, because it was loaded before the trial began. asix is
// kept for eth3, and r8152, which adds nothing, is unloaded again.
TEST(DriverDetection, UsbBusUsesInsmod) {
  BootSandbox sb("virtual");
  sb.write("/proc/bus/usb/devices", "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1\n");
  sb.write("/.sandbox/modules", "asix eth3\n");
  sb.start("sysinit");
  EXPECT_EQ(sb.get("usbdrivers"), "asix");
  EXPECT_TRUE(in_order(sb.journal(), {"insmod usbnet", "insmod asix"}));
  EXPECT_FALSE(sb.journaled("rmmod usbnet")) << "loaded before the trial";
  EXPECT_FALSE(sb.journaled("rmmod asix"));
  EXPECT_TRUE(sb.journaled("rmmod r8152"));
}

// With USB disabled, "drivers" just switches the LED and leaves modules and services alone, while
// "drivers_net" also takes the running USB stack down.
TEST(UsbDrivers, EnabledDisabledAndTakenDown) {
  const std::string bin = STAGING_BINDIR;
  {
    BootSandbox sb("router");
    sb.set({{"usb_enable", "1"}, {"usb_storage", "1"}});
    sb.start("drivers");
    EXPECT_TRUE(in_order(sb.journal(), {"led 14 0", "insmod ehci-hcd", "insmod usb-storage",
                                        "mount usbfs devpts /proc/bus/usb"}));
    // Storage was the one USB function enabled, so the printer module must stay out.
    EXPECT_FALSE(sb.journaled("insmod usblp"));
  }
  {
    BootSandbox sb("router");
    sb.set("usb_enable", "0");
    sb.start("drivers");
    EXPECT_TRUE(sb.journaled("led 14 1"));
    EXPECT_TRUE(sb.journal_with("run ").empty());
    EXPECT_TRUE(sb.journal_with("rmmod ").empty());
  }
  {
    BootSandbox sb("router");
    sb.set("usb_enable", "0");
    sb.start("drivers_net");
    // The expected order is: stop the services, unmount, remove the modules, start the services
    // again. Open files would keep the mount busy, and a mounted disk would keep its drivers in
    // use.
    Lines wanted = {"led 14 1"};
    for (const char *s : {"cron", "samba3", "nfs", "rsync", "dlna", "ftpsrv"})
      wanted.push_back("run " + bin + "/stopservice " + s);
    wanted.push_back("run umount /mnt");
    wanted.push_back("rmmod phy-qcom-hsusb");
    wanted.push_back("rmmod mbcache");
    for (const char *s : {"cron", "samba3", "nfs", "rsync", "dlna", "ftpsrv"})
      wanted.push_back("run " + bin + "/startservice_f " + s);
    // Receives the entry that was not found in order, so a failure names the step.
    std::string missing;
    EXPECT_TRUE(in_order(sb.journal(), wanted, &missing)) << missing;
  }
  {
    BootSandbox sb("router");
    sb.set({{"usb_enable", "0"}, {"usb_mntpoint", "../etc"}});
    sb.start("drivers_net");
    EXPECT_TRUE(sb.journal_with("run umount").empty()) << "a mount point outside / is refused";
  }
}

// The router board: IXP drivers, a Compex WP188's MACs from RedBoot with
// setmac after them, the flash archive, and the old-format conversion.
TEST(Sysinit, RouterBoardBringUp) {
  BootSandbox sb("router");
  sb.write("/proc/mtd", "mtd2: 00040000 00010000 \"RedBoot\"\n");
  // The image is just long enough for the data: the marker at 0x1F800, the first MAC at 0x1F810
  // and the second at 0x1F818, which ends at 0x1F81E, two bytes before the end.
  std::string redboot(0x1F820, '\0');
  const unsigned char magic[] = {0x20, 0x02, 0x11, 0x03};
  const unsigned char mac0[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const unsigned char mac1[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
  std::copy(magic, magic + 4, redboot.begin() + 0x1F800);
  std::copy(mac0, mac0 + 6, redboot.begin() + 0x1F810);
  std::copy(mac1, mac1 + 6, redboot.begin() + 0x1F818);
  // The number in this path must match the "RedBoot" line above: mtd2 is read through
  // /dev/mtdblock/2.
  sb.write("/dev/mtdblock/2", redboot);
  sb.add_interface("ixp0");
  sb.add_interface("ixp1");
  sb.set("console_loglevel", "3");
  RunResult r = sb.start("sysinit");
  EXPECT_NE(r.err.find("Compex WP188 detected"), std::string::npos) << r.err;
  EXPECT_EQ(sb.get("et0macaddr"), "00:11:22:33:44:55");
  EXPECT_EQ(sb.get("et0macaddr_safe"), "00:11:22:33:44:55");
  std::string missing;
  // Other journal lines may come between these steps, but their order is fixed. The MAC is written
  // between the ifconfig calls with 0 and 4163, and setmac runs after that, once for each of the
  // two ports.
  EXPECT_TRUE(in_order(sb.journal(),
                       {"host loglevel 3", "insmod ixp400th", "insmod ixp400", "insmod ixp400_eth",
                        "ifconfig ixp0 4163 0.0.0.0", "insmod ks8995m",
                        "write /proc/driver/KS8995M R01=01", "ifconfig ixp0 0 0.0.0.0",
                        "hwaddr ixp0 00:11:22:33:44:55", "ifconfig ixp0 4163 0.0.0.0",
                        "run setmac -f /dev/mtdblock/7 -n 1 -i 0 -r npe_eth0_esa",
                        "run setmac -f /dev/mtdblock/7 -n 1 -i 1 -r npe_eth1_esa",
                        "insmod pata_ixp4xx_cf", "insmod ixp4xx_wdt", "host clock 0",
                        "host run /bin/tar -xzf /dev/mtdblock/4 -C /",
                        "write /sys/devices/platform/leds-gpio/leds/generic_4/trigger phy0tpt"},
                       &missing))
      << missing;
  EXPECT_EQ(sb.get("wl0_ifname"), "wlan0");
  EXPECT_EQ(sb.get("use_crypto"), "0");
  EXPECT_TRUE(sb.journal_with("host run /sbin/mtd").empty()) << "no old-format store";
}

// The old partition is erased only after the conversion and the commit.
TEST(Sysinit, OldFormatStoreErasedOnlyAfterConversion) {
  // Both outcomes are run: if a failed conversion were followed by the erase, the old settings
  // would be lost with no converted copy.
  for (bool fails : {true, false}) {
    BootSandbox sb("router");
    // The presence of this file is what marks an old-format store; its content does not matter
    // here because the conversion is only journaled.
    sb.write("/tmp/nvram/nvram.db", "old");
    if (fails) sb.set_fail({"convertnvram"});
    sb.start("sysinit");
    EXPECT_TRUE(sb.journaled("run /usr/sbin/convertnvram")) << fails;
    EXPECT_EQ(sb.journaled("host run /sbin/mtd erase nvram"), !fails) << fails;
  }
}

// On the virtual board even real mode leaves the machine alone: run inside
// mount, network and UTS namespaces, with /tmp, /etc and /dev private.
TEST(HostEffects, VirtualBoardInRealModeOnlyJournals) {
  RUN_IN_NAMESPACES({"-n"});
  std::string svc = SERVICE_BIN;
  // With set -e the first failed test ends the script with a non-zero status. The service runs in
  // a UTS namespace of its own and the name is read inside it, so a changed host name shows up in
  // /tmp/name without touching the machine.
  std::string line =
      "set -e; mount -t tmpfs none /tmp; mount -t tmpfs none /etc; mount -t tmpfs none /dev; "
      "echo virtual > /etc/board; before=$(uname -n); "
      "export NVRAM_FLASH_IMAGE=/tmp/flash.img; unset SERVICE_ROOT; "
      "unshare -u -- sh -c '" + svc + " sysinit start && " + svc + " hostname start "
      "&& uname -n > /tmp/name'; "
      "test \"$(cat /tmp/name)\" = \"$before\"; test $(date +%s) -gt 1000000000; "
      "cat /tmp/.sandbox/journal";
  RunResult r = testsupport::run_shell(line, {{"SERVICE_ROOT", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Lines j = testsupport::lines_of(r.out);
  // The script has shown that clock and name are unchanged; these lines show that the service did
  // reach those steps and journaled them instead.
  for (const char *want : {"host run mount -o remount,rw /", "host loglevel 0", "host clock 0",
                           "host run hwclock -s -u"})
    EXPECT_NE(find_line(j, want), -1) << want;
  // Matched by prefix, since the host name itself is not part of this check.
  EXPECT_NE(std::find_if(j.begin(), j.end(),
                         [](const std::string &l) { return l.rfind("host hostname ", 0) == 0; }),
            j.end());
  EXPECT_NE(find_line(j, "insmod usbnet"), -1) << "module loads are only journaled";
}

// devinit and post_sysinit in real mode on the virtual board: /dev is not
// mounted over and machine-wide kernel settings (outside /proc/sys/net) are
// only journaled, even though they would work from a network namespace.
TEST(HostEffects, VirtualBoardKeepsHostDevAndKernelSettings) {
  RUN_IN_NAMESPACES({"-n"});
  std::string svc = SERVICE_BIN;
  // Here /dev is deliberately not covered by a private mount. Its device number would change if
  // something were mounted over it, so equal numbers before and after show that it was left alone.
  std::string line =
      "set -e; mount -t tmpfs none /tmp; mount -t tmpfs none /etc; echo virtual > /etc/board; "
      "export NVRAM_FLASH_IMAGE=/etc/flash.img; unset SERVICE_ROOT; "
      "dev=$(stat -c %d /dev); vm=$(cat /proc/sys/vm/dirty_writeback_centisecs); " +
      svc + " devinit start; " + svc + " post_sysinit start; "
      "test \"$(stat -c %d /dev)\" = \"$dev\"; "
      "test \"$(cat /proc/sys/vm/dirty_writeback_centisecs)\" = \"$vm\"; "
      "cat /tmp/.sandbox/journal";
  RunResult r = testsupport::run_shell(line, {{"SERVICE_ROOT", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Lines j = testsupport::lines_of(r.out);
  // The steps must still appear in the journal, or the unchanged values could simply mean that
  // they were never reached.
  EXPECT_NE(find_line(j, "mount tmpfs none /dev size=512K"), -1) << r.out;
  EXPECT_NE(std::find_if(j.begin(), j.end(),
                         [](const std::string &l) {
                           return l.rfind("write /proc/sys/vm/dirty_writeback_centisecs ", 0) == 0;
                         }),
            j.end())
      << r.out;
}
