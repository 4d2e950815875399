// devinit: the runtime file system (pseudo file systems, RAM /tmp and /dev,
// device nodes, working directories) and the default queueing discipline.
#include <cctype>
#include <cstdio>
#include <string>

#include "init/boot.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr unsigned long kMountFlags = 0xC0ED0000;  // the mount(2) magic value

// The queueing discipline from svqos_aqd, with its scheduler module.
void set_default_qdisc(void) {
  const char *module = "sch_sfq";
  const char *qdisc = "sfq";
  if (nvram_match("svqos_aqd", "codel")) {
    module = "sch_codel";
    qdisc = "codel";
  } else if (nvram_match("svqos_aqd", "fq_codel")) {
    module = "sch_fq_codel";
    qdisc = "fq_codel";
  } else if (nvram_match("svqos_aqd", "pie")) {
    module = "sch_pie";
    qdisc = "pie";
  }
  insmod(module);
  writeprocsysnet("core/default_qdisc", qdisc);
  // BBR paces packets itself and wants fq_codel underneath.
  if (nvram_match("tcp_congestion_control", "bbr")) writeprocsysnet("core/default_qdisc", "fq_codel");
}

// The kernel oops log on a flash partition.
void load_mtdoops(void) {
  int oops = getMTD("oops");
  if (oops > 0) {
    host_load_module("insmod", "mtdoops", {format("mtddev=%d", oops)});
  } else if (nvram_match("mtdoops", "1")) {
    // The device name stays one module parameter: the kernel splits module
    // parameters at blanks, so a name holding anything but a plain word is
    // refused instead of passed on.
    const char *dev = nvram_safe_get("mtdoops_dev");
    bool plain = *dev != '\0';
    for (const char *c = dev; *c; ++c)
      if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-' && *c != '.') plain = false;
    if (plain)
      host_load_module("insmod", "mtdoops", {std::string("mtddev=") + dev});
    else
      ost_loginfo("mtdoops", "mtdoops_dev is not a plain device name, not loaded");
  }
}

}  // namespace

extern "C" void start_devinit(void) {
  remove_file("/etc/nvram/.lock");

  host_mount("proc", "/proc", "proc", kMountFlags, nullptr);
  host_mount("sysfs", "/sys", "sysfs", kMountFlags, nullptr);
  host_mount("debugfs", "/sys/kernel/debug", "debugfs", kMountFlags, nullptr);
  host_mount("ramfs", "/tmp", "ramfs", kMountFlags, nullptr);

  host_set_hotplug_helper("");  // no kernel hotplug helper
  host_mount("none", "/dev", "tmpfs", 0, "size=512K");

  host_mknod_char("/dev/console", 5, 1, 0644);
  host_mknod_char("/dev/null", 1, 3, 0644);
  make_dirs("/dev/pts", 0700);
  host_mknod_char("/dev/nvram", 229, 0, 0644);
  host_mknod_char("/dev/watchdog", 10, 130, 0644);

  host_mount("devpts", "/dev/pts", "devpts", kMountFlags, nullptr);
  host_mount("devpts", "/proc/bus/usb", "usbfs", kMountFlags, nullptr);

  make_dirs("/tmp/www", 0700);
  remove_file("/tmp/nvram/.lock");
  make_dirs("/tmp/nvram", 0700);
  for (const char *d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock",
                        "/var/lock/subsys", "/var/log", "/var/run", "/var/tmp"})
    make_dirs(d, 0777);

  fprintf(stderr, "starting hotplug\n");
  ost_system("/etc/hotplug2.startup");

  set_default_qdisc();
  load_mtdoops();
  fprintf(stderr, "done\n");
}
