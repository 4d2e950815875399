// Storage hotplug: the kernel's block and USB events (hotplug_block,
// hotplug_usb) find a disk, analyse it with disktype, mount its file
// systems (one mount point per file system under /mnt, or one configured
// mount point), stop and restart the sharing services around it, run the
// administrator's USB script and the services of `custom_configs`; a
// removal unmounts and restarts the sharing.
#include "init/storage.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypt_md5.h"
#include "platform/firewall_utils.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kDump = "/tmp/disktype.dump";
// Partitions get their own dump, so that analysing them leaves the whole-disk dump, to which the
// status line is added, intact.
constexpr const char *kPartDump = "/tmp/parttype.dump";
const char *const kSharing[] = {"dlna", "samba3", "nfs", "rsync", "ftpsrv"};

std::string companion(const char *name) { return std::string(ROUTER_BINDIR) + "/" + name; }
void stopservice(const char *name) { eval_va(companion("stopservice").c_str(), name, nullptr); }
void startservice_f(const char *name) { eval_va(companion("startservice").c_str(), name, "-f", nullptr); }

// With start position 0, rfind tests the beginning of s and does not search further.
bool starts(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A kernel device name: letters and digits only, at most 31.
bool device_name_ok(std::string_view n) {
  if (n.empty() || n.size() > 31) return false;
  // The cast is needed because isalnum is undefined for negative char values.
  for (char c : n)
    if (!isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The router's own top-level directories: a stick mounted over one of
// them would hide the system's programs, libraries or settings.
bool system_directory(std::string_view v) {
  for (const char *d : {"bin", "boot", "dev", "etc", "lib", "lib64", "proc", "root", "run", "sbin", "sys", "tmp",
                        "usr", "var", "www"})
    if (v == d) return true;
  return false;
}

// `usb_mntpoint` as one path word ("mnt" when unset or unusable).
std::string mntpoint_setting() {
  // The value "mnt" has a second meaning in mount_storage: it selects a mount point per file
  // system under /mnt, where another name gives the one directory "/name". Falling back to "mnt"
  // therefore also changes the layout.
  std::string v = nvram_default_get("usb_mntpoint", "mnt");
  if (v.empty() || v.size() > 30 || v == "." || v == ".." || v.find('/') != std::string::npos ||
      !is_conf_text(v) || system_directory(v)) {
    ost_loginfo("usb", "usb_mntpoint %s is not a directory name, using mnt", log_safe(v).c_str());
    return "mnt";
  }
  return v;
}

std::string setting_number(const char *key, const char *def) {
  // A value that is not a number from 0 to 1000000000 is replaced by def, so no stray text reaches
  // the kernel settings written from it.
  std::string v = nvram_default_get(key, def);
  return is_number(v, 0, 1000000000) ? v : def;
}

// The disk analysis of device into file (disktype's output).
void analyse(const std::string &device, const char *file) {
  const char *argv[] = {"disktype", device.c_str(), nullptr};
  _evalpid(argv, file, 0, nullptr);
}

// An unreadable dump gives an empty list, which callers treat like a disk with no known file
// system. Lines are cut to 255 characters, and reading stops at max_lines.
std::vector<std::string> dump_lines(const char *file, size_t max_lines) {
  std::vector<std::string> out;
  auto text = read_file(file);
  if (!text) return out;
  for (std::string l : split_words(*text, "\n")) {
    if (out.size() >= max_lines) break;
    if (l.size() > 255) l.resize(255);
    out.push_back(std::move(l));
  }
  return out;
}

void append_status(const char *line) {
  // The dump is rewritten whole with the line added; if it is missing, the status line alone
  // becomes the file.
  std::string text = read_file(kDump).value_or("");
  write_file_atomic(kDump, text + line);
}

// The configuration backup on a mounted stick: restored only when the
// administrator asked for it (`usb_restore_backup` 1), never the same file
// twice, and the request is used up by the restore.
void restore_backup(const std::string &mountpoint) {
  const std::string file = mountpoint + "/nvrambak.bin";
  if (!f_exists(file.c_str())) return;
  auto data = read_file(file);
  if (!data) return;
  uint8_t d[16];
  md5_digest(*data, d);
  char hex[33];
  // Two digits and a terminator are written per byte, and the next byte overwrites the terminator.
  // The last one, at i = 15, lands in hex[32], the end of the buffer.
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  // The hash is compared before the request is looked at, so a file already restored is passed
  // over without a log line, even with usb_restore_backup at 1.
  if (nvram_match("backup_hash", hex)) return;
  if (!nvram_matchi("usb_restore_backup", 1)) {
    ost_loginfo("usb", "a configuration backup is on %s; not restored (usb_restore_backup is not 1)",
                mountpoint.c_str());
    return;
  }
  // A failed restore leaves both the hash and the request as they were, so the next mount tries
  // again.
  if (nvram_restore(file.c_str()) != 0) {
    ost_loginfo("usb", "the configuration backup on %s could not be restored", mountpoint.c_str());
    return;
  }
  // The hash and the used-up request are committed before init is signalled. If they were lost in
  // the reboot, the same stick could be restored again at the next mount.
  nvram_set("backup_hash", hex);
  nvram_seti("usb_restore_backup", 0);
  nvram_commit();
  ost_loginfo("usb", "configuration restored from %s, rebooting", file.c_str());
  host_signal_init(SIGTERM, 3);  // init reboots the router with the restored settings
}

void restart_custom_configs() {
  for (std::string w : split_words(nvram_safe_get("custom_configs"))) {
    // A long word is cut to 31 characters and still used, while a word with a character other than
    // a letter, digit or underscore is skipped.
    if (w.size() > 31) w.resize(31);
    bool ok = !w.empty();
    for (char c : w) ok &= isalnum(static_cast<unsigned char>(c)) || c == '_';
    if (!ok) continue;
    eval_va(companion("service").c_str(), w.c_str(), "stop", nullptr);
    eval_va(companion("service").c_str(), w.c_str(), "start", nullptr);
  }
}

}  // namespace

// A line counts when it holds both "file system" and a word from the table; the first match in
// table order decides. "FAT32 file system" gives "vfat", and Ext3 is reported as "ext2", so it is
// mounted with that driver first.
std::optional<std::string> detect_fs_type(std::string_view line) {
  if (line.find("file system") == std::string_view::npos) return std::nullopt;
  // A string_view need not end in a zero byte, so its length is passed to the format.
  fprintf(stderr, "[USB Device] file system: %.*s\n", static_cast<int>(line.size()), line.data());
  static const struct {
    const char *word, *type;
  } kTypes[] = {{"FAT", "vfat"}, {"Ext2", "ext2"}, {"XFS", "xfs"},
                {"UDF", "udf"},  {"ISO9660", "iso9660"}, {"Ext3", "ext2"}};
  for (const auto &t : kTypes)
    if (line.find(t.word) != std::string_view::npos) return std::string(t.type);
  return std::nullopt;
}

// The name is either the text after "disc" in a legacy entry, such as "0", or a device name, such
// as "sda", for which n is 0. The /proc tests tell that some USB storage is there; the /sys test
// looks at the named disk itself.
bool usb_storage_attached(const char *name) {
  const int n = isdigit(static_cast<unsigned char>(name[0])) ? atoi(name) : 0;
  if (auto text = read_file(format("/proc/scsi/usb-storage-%d/%d", n, n)))
    for (const std::string &l : split_words(*text, "\n"))
      if (l.find("Attached: Yes") != std::string::npos) return true;
  for (int i = 0; i <= 15; i++)
    if (f_exists(format("/proc/scsi/usb-storage/%d", i).c_str())) return true;
  // A kernel without /proc/scsi: the disk is USB storage when the kernel's
  // device path of the disk runs through a USB port.
  if (!f_exists("/proc/scsi") && device_name_ok(name))
    return host_link_target(format("/sys/block/%s", name).c_str()).find("/usb") != std::string::npos;
  return false;
}

// Returns the exit status of mount, 0 for success. The sharing services are stopped first and
// started again whatever the result, and the USB script and the custom services run after a failed
// mount too; usb_runonmount and the backup need a mounted file system.
int mount_storage(const char *device, const char *fs_type, const char *label) {
  for (const char *s : kSharing) stopservice(s);
  const std::string mnt = mntpoint_setting();
  // With the setting at "mnt" the label "sda1" gives /mnt/sda1; with "disk" the mount point is
  // /disk and the label plays no part in it.
  const std::string point = mnt == "mnt" ? std::string("/mnt/") + label : "/" + mnt;
  const std::string type = fs_type;
  // The driver modules must be loaded before mount is called, or the kernel may not know the type.
  // vfat also needs the character-set modules, which is why they come before fat and vfat.
  if (type == "ext2") {
    insmod("mbcache ext2");
  } else if (type == "vfat") {
    insmod("nls_base nls_cp932 nls_cp936 nls_cp950 nls_cp437 nls_iso8859-1 nls_iso8859-2 nls_utf8");
    insmod("fat");
    insmod("vfat");
    insmod("msdos");
  } else if (type == "xfs") {
    insmod("xfs");
  } else if (type == "udf") {
    insmod("crc-itu-t udf");
  } else if (type == "iso9660") {
    insmod("isofs");
  }
  make_dirs(std::string("/tmp/mnt/") + label);
  // The mount point itself too: a configured one need not exist yet.
  make_dirs(point);
  int rc = type == "vfat" ? eval_va("/bin/mount", "-t", "vfat", "-o", "iocharset=utf8", device,
                                    point.c_str(), nullptr)
                          : eval_va("/bin/mount", "-t", type.c_str(), device, point.c_str(), nullptr);
  // The second try leaves out the type and the options, so mount works out the file system itself.
  // It covers a wrong guess from the dump or a refused iocharset.
  if (rc != 0) rc = eval_va("/bin/mount", device, point.c_str(), nullptr);
  writeprocsys("vm/min_free_kbytes", setting_number("vm.min_free_kbytes", "4096").c_str());
  writeprocsys("vm/overcommit_memory", setting_number("vm.overcommit_memory", "2").c_str());
  writeprocsys("vm/overcommit_ratio", setting_number("vm.overcommit_ratio", "80").c_str());
  for (const char *s : {"samba3", "nfs", "rsync", "ftpsrv", "dlna"}) startservice_f(s);
  // Both keys are set before the service is started, because start_run_rc_usb reads them for the
  // script's arguments and then unsets them.
  nvram_set("usb_reason", "blockdev_add");
  nvram_set("usb_dev", point.c_str());
  startservice_f("run_rc_usb");
  if (rc == 0) {
    std::string cmd = nvram_safe_get("usb_runonmount");
    // The command must be an absolute path of under 100 characters to an existing file. It is run
    // with the device as its one argument, so a setting with arguments of its own does not work.
    if (!cmd.empty() && cmd.size() < 100 && cmd[0] == '/' && is_conf_text(cmd) && f_exists(cmd.c_str())) {
      // The environment is changed in this process, so the custom services restarted below inherit
      // these search paths as well.
      setenv("PATH",
             "/sbin:/bin:/usr/sbin:/usr/bin:/jffs/sbin:/jffs/bin:/jffs/usr/sbin:/jffs/usr/bin:"
             "/mmc/sbin:/mmc/bin:/mmc/usr/sbin:/mmc/usr/bin:/opt/bin:/opt/sbin:/opt/usr/bin:/opt/usr/sbin",
             1);
      setenv("LD_LIBRARY_PATH",
             "/lib:/usr/lib:/jffs/lib:/jffs/usr/lib:/mmc/lib:/mmc/usr/lib:/opt/lib:/opt/usr/lib", 1);
      eval_va(cmd.c_str(), device, nullptr);
    }
    restore_backup(point);
  }
  restart_custom_configs();
  return rc;
}

namespace {

// Analyses and mounts one whole disk (device "/dev/sda" or
// "/dev/discs/discN/disc"); true when it was mounted.
bool handle_disk(const std::string &device, const std::string &disk, bool legacy) {
  analyse(device, kDump);
  eval_va("hdparm", "-S", "242", device.c_str(), nullptr);
  const char *ra = nvram_safe_get("drive_ra");
  if (is_number(ra, 0, 65536)) eval_va("blockdev", "--setra", ra, device.c_str(), nullptr);
  // The type is the last one recognised in the dump. It is not tied to a partition number, so the
  // loop further down tries it on the partitions in turn.
  std::optional<std::string> type;
  // gpt_mounted affects just the status text: it holds back the "Unsupported file system" line.
  // The return value depends on type and mounted.
  bool table = false, gpt_mounted = false, mounted = false;
  for (const std::string &line : dump_lines(kDump, 4096)) {
    if (line.find("Partition") != std::string::npos) {
      table = true;
      fprintf(stderr, "[USB Device] partition: %s\n", line.c_str());
    }
    if (line.find("EFI GPT") != std::string::npos) {
      // GPT partitions are analysed one at a time, as they may hold different file systems, and
      // are mounted as they are found. Their labels carry an underscore, such as "sda_1", unlike
      // the "sda1" used below.
      for (int n = 1; n <= 6; n++) {
        std::string part = format("/dev/%s%d", disk.c_str(), n);
        if (!f_exists(part.c_str())) continue;
        analyse(part, kPartDump);
        for (const std::string &pl : dump_lines(kPartDump, 5))
          if (auto pt = detect_fs_type(pl))
            if (mount_storage(part.c_str(), pt->c_str(), format("%s_%d", disk.c_str(), n).c_str()) == 0)
              gpt_mounted = true;
      }
    }
    if (auto t = detect_fs_type(line)) type = t;
  }
  if (type) {
    if (table) {
      // Missing partitions are skipped and the first that mounts ends the loop: if sda1 does not
      // exist and sda2 mounts, sda3 is not tried.
      for (int n = 1; n <= 6 && !mounted; n++) {
        std::string part = legacy ? format("/dev/discs/%s/part%d", disk.c_str(), n)
                                  : format("/dev/%s%d", disk.c_str(), n);
        if (!f_exists(part.c_str())) continue;
        mounted = mount_storage(part.c_str(), type->c_str(), format("%s%d", disk.c_str(), n).c_str()) == 0;
      }
    } else {
      // Without a partition table the file system covers the whole disk, so the device itself is
      // mounted, labelled "discsda" for sda or "disc0" for a legacy entry.
      std::string label = legacy ? disk : "disc" + disk;
      mounted = mount_storage(device.c_str(), type->c_str(), label.c_str()) == 0;
    }
  }
  if (type && mounted)
    append_status(format("Status: <b>Mounted on /%s</b>\n", mntpoint_setting().c_str()).c_str());
  else if (type)
    append_status("Status: <b>Not mounted</b>\n");
  else if (!gpt_mounted)
    append_status("Status: <b>Not mounted - Unsupported file system or disk not formated</b>\n");
  return type && mounted;
}

}  // namespace

// With a device, waits for that one to become readable; with null, for a disk to turn up among the
// usual names. Then it lists the device directory in up to 15 passes until handle_disk reports a
// mount. It blocks the caller while it waits.
void attach_storage(const char *device) {
  bool legacy = false;
  if (device) {
    int i = 0;
    while (!host_device_readable(device)) {
      // The eleventh failed check gives up, after ten waits of a second.
      if (++i >= 11) return;
      sleep(1);
    }
  } else {
    bool found = false;
    for (int i = 0; i < 15 && !found; i++) {
      // The presence of /dev/discs selects the legacy naming for the rest of the function, before
      // the plain device names are tried.
      if (f_exists("/dev/discs")) {
        legacy = found = true;
        break;
      }
      for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sr0", "/dev/sr1", "/dev/sdd"})
        if (host_device_readable(d)) found = true;
      if (!found) sleep(1);
    }
    if (!found) return;
  }
  const std::vector<std::string> legacy_entries = legacy ? list_dir_entries("/dev/discs") : std::vector<std::string>();
  for (int pass = 0; pass < 15; pass++) {
    std::vector<std::string> entries =
        legacy ? (pass == 0 ? legacy_entries : std::vector<std::string>()) : list_dir_entries("/dev");
    if (!legacy && !f_exists("/dev")) return;
    bool done = false;
    for (const std::string &name : entries) {
      if (device && "/dev/" + name != device && !legacy) continue;
      if (legacy) {
        if (!starts(name, "disc")) continue;
        // Skipping four characters leaves the number: "disc0" is looked up as "0".
        if (usb_storage_attached(name.c_str() + 4) && device_name_ok(name))
          done = handle_disk("/dev/discs/" + name + "/disc", name, true);
        break;
      }
      if (!starts(name, "sd") && !starts(name, "sr") && !starts(name, "mmcblk") && !starts(name, "nvme"))
        continue;
      const bool long_name = starts(name, "mmcblk") || starts(name, "nvme");
      // Memory cards count as attached without the USB test; nvme disks must pass it like sd and
      // sr ones.
      const bool usb = starts(name, "mmcblk") || usb_storage_attached(name.c_str());
      // The length tells a whole disk from a partition: "sda" has 3 characters and "sda1" 4,
      // "mmcblk0" and "nvme0n1" have 7 and "mmcblk0p1" 9.
      const bool whole = name.size() == (long_name ? 7u : 3u);
      if (usb && whole && device_name_ok(name)) done = handle_disk("/dev/" + name, name, false);
      break;  // only the first entry of a pass is considered
    }
    // The first three passes are each followed by a second's wait, even one that mounted the disk;
    // later passes follow at once.
    if (pass < 3) sleep(1);
    if (done) break;
  }
}

// The order matters: the sharing services are stopped first so that they hold no files open, the
// USB script runs while the file system is still mounted, and then comes the unmount. The sharing
// services start again last, for whatever other storage remains.
void detach_storage(const char *device) {
  stopservice("run_rc_usb");
  for (const char *s : kSharing) stopservice(s);
  writeprocsys("vm/drop_caches", "3");
  // On removal usb_dev holds the device path when one is given, such as /dev/sda, whereas
  // mount_storage puts the mount point there. A USB script has to expect both forms.
  std::string target = device ? std::string(device).substr(0, 31) : "/" + mntpoint_setting();
  nvram_set("usb_reason", "blockdev_remove");
  nvram_set("usb_dev", target.c_str());
  startservice_f("run_rc_usb");
  eval_va("/bin/umount", target.c_str(), nullptr);
  // The dump also carries the status line, so removing it takes back the "Mounted" message.
  remove_file(kDump);
  for (const char *s : {"samba3", "ftpsrv", "nfs", "rsync", "dlna"}) startservice_f(s);
  stopservice("run_rc_usb");
}

extern "C" void start_hotplug_block(void) {
  if (!nvram_matchi("usb_automnt", 1)) return;
  const char *action = getenv("ACTION");
  const char *devpath = getenv("DEVPATH");
  if (!action || !devpath) return;
  const std::string dp = devpath;
  // The last path component is the device name: a DEVPATH ending in "/block/sda" gives "sda".
  // Without a slash, rfind returns npos, and adding 1 makes it 0, so the whole text is taken.
  const std::string name = dp.substr(dp.rfind('/') + 1);
  if (!starts(name, "disc") && !starts(name, "sd") && !starts(name, "sr") && !starts(name, "mmcblk") &&
      !starts(name, "nvme"))
    return;
  // DEVPATH becomes paths under /sys and /dev: a kernel device path only.
  if (!device_name_ok(name) || dp[0] != '/' || dp.find("..") != std::string::npos || !is_conf_text(dp, 255)) {
    ost_loginfo("usb", "ignoring DEVPATH %s", log_safe(dp).c_str());
    return;
  }
  const std::string path = "/dev/" + name;
  writestr(format("/sys/block/%s/queue/read_ahead_kb", name.substr(0, 3).c_str()).c_str(), "1024");
  // In /sys a partition has a "partition" file and a whole disk has none. Partition events end
  // here because handle_disk goes through the partitions itself when the disk's own event arrives.
  if (f_exists(("/sys" + dp + "/partition").c_str())) return;
  // The kernel gives the numbers as "8:0", major before minor. The node has to be made before
  // attach_storage, which waits for the device to become readable.
  if (auto dev = read_file("/sys" + dp + "/dev")) {
    int major = 0, minor = 0;
    if (sscanf(dev->c_str(), "%d:%d", &major, &minor) == 2) host_mknod_block(path.c_str(), major, minor, 0660);
  }
  if (strcmp(action, "add") == 0)
    attach_storage(path.c_str());
  else if (strcmp(action, "remove") == 0)
    detach_storage(path.c_str());
}

extern "C" void start_hotplug_usb(void) {
  if (!nvram_matchi("usb_automnt", 1)) return;
  const char *action = getenv("ACTION");
  const char *type = getenv("TYPE");
  if (!action || !type) return;
  int cls = 0, sub = 0, proto = 0;
  if (sscanf(type, "%d/%d/%d", &cls, &sub, &proto) != 3) return;
  const char *iface = getenv("INTERFACE");
  // Device class 0 means that the class is given per interface, so INTERFACE then replaces all
  // three numbers: TYPE "0/0/0" with INTERFACE "8/6/80" becomes 8, 6, 80. Without INTERFACE the
  // zeros stay.
  if (cls == 0 && iface && sscanf(iface, "%d/%d/%d", &cls, &sub, &proto) != 3) return;
  // Class 8 is USB mass storage. 0/0 is let through as well, since the event then does not tell
  // what the device is and the search for a disk decides.
  if (!((cls == 8 && sub == 6) || (cls == 0 && sub == 0))) return;
  // The event names no block device, so null is passed: attaching searches for a disk, and
  // detaching unmounts the configured directory.
  if (strcmp(action, "add") == 0)
    attach_storage(nullptr);
  else if (strcmp(action, "remove") == 0)
    detach_storage(nullptr);
}

// The USB event's stop has nothing to undo.
extern "C" void stop_hotplug_usb(void) {}
