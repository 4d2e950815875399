// The flash file system on /jffs: mounted from its own flash partition,
// erased and made anew on request or when it cannot be mounted, released by
// the stop. A partition that is in use is never erased.
#include <cerrno>
#include <string>

#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kMountPoint = "/jffs";
constexpr unsigned long kMountFlags = 0xC0ED0400;  // mount magic with noatime

struct Partition {
  int number = -1;
  const char *name = nullptr;
};

Partition find_partition(void) {
  for (const char *name : {"ostrum", "jffs2"}) {
    int n = getMTD(name);
    if (n >= 0) return {n, name};
  }
  return {};
}

std::string block_device(const Partition &p) { return format("/dev/mtdblock/%d", p.number); }

// The partition is in use when its block device is mounted anywhere, or
// when a flash file system is still mounted on /jffs.
bool partition_busy(const Partition &p) {
  std::string dev = block_device(p);
  std::string alt = format("/dev/mtdblock%d", p.number);
  for (const auto &m : mount_table())
    if (m.source == dev || m.source == alt || (m.target == kMountPoint && m.type == "jffs2"))
      return true;
  return false;
}

bool mounted_here(const Partition &p) {
  std::string dev = block_device(p);
  for (const auto &m : mount_table())
    if (m.target == kMountPoint && m.source == dev) return true;
  return false;
}

// Mounts the partition on /jffs; the mount point is never writable by
// others, as scripts run from there as root.
bool mount_partition(const Partition &p) {
  make_dirs(kMountPoint, 0755);
  if (host_mount(block_device(p).c_str(), kMountPoint, "jffs2", kMountFlags, nullptr) != 0)
    return false;
  set_mode(kMountPoint, 0755);
  return true;
}

void jffs2_start(bool retry) {
  Partition part = find_partition();
  nvram_seti("jffs_mounted", 0);
  bool enabled = nvram_matchi("enable_jffs2", 1);
  bool clean = nvram_matchi("clean_jffs2", 1);
  if (!enabled) {
    host_umount(kMountPoint, true);
    return;
  }
  if (part.number < 0) {
    ost_loginfo("jffs2", "no flash partition for /jffs");
    return;
  }
  if (clean) {
    // A plain unmount: a file system still in use stays, and so does the
    // request to erase it.
    host_umount(kMountPoint, false);
    if (partition_busy(part)) {
      ost_loginfo("jffs2", "flash file system in use, not erased");
      nvram_seti("jffs_mounted", mounted_here(part) ? 1 : 0);
      return;
    }
  }
  insmod("crc32 lzma_compress lzma_decompress lzo_compress lzo_decompress jffs2");
  if (clean) {
    nvram_seti("clean_jffs2", 0);
    nvram_commit();
    host_run({"mtd", "erase", part.name});
    host_run({"flash_erase", format("/dev/mtd%d", part.number), "0", "0"});
    nvram_seti("jffs_mounted", mount_partition(part) ? 1 : 0);
    return;
  }
  if (mounted_here(part)) {  // a second start: it is mounted already
    nvram_seti("jffs_mounted", 1);
    return;
  }
  host_run({"mtd", "unlock", part.name});
  if (mount_partition(part)) {
    nvram_seti("jffs_mounted", 1);
    return;
  }
  int err = errno;
  if (retry || err == EBUSY || partition_busy(part)) {
    ost_loginfo("jffs2", "flash file system not mounted");
    return;
  }
  ost_loginfo("jffs2", "flash file system unreadable, erasing it");
  nvram_seti("clean_jffs2", 1);
  jffs2_start(true);
}

}  // namespace

extern "C" {

void start_jffs2(void) { jffs2_start(false); }

void stop_jffs2(void) {
  if (getMTD("ostrum") < 0 && getMTD("jffs2") < 0) return;
  if (host_umount(kMountPoint, false) != 0 && errno == EBUSY) {
    ost_loginfo("jffs2", "flash file system in use, kept mounted");
    return;
  }
  rmmod("jffs2");
  nvram_seti("jffs_mounted", 0);
}

}  // extern "C"
