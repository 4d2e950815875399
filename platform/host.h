// Boot-time effects on the kernel and the machine: mounts and device nodes,
// the system clock, the console log level, remounting /, the kernel hotplug
// helper, module loads with a result, flash erase and archive unpacking, the
// host and domain names; and the few board facts the boot reads from the
// kernel (flash partitions, interface counts, device-list digests).
//
// Effects that reach the whole machine are recorded in the journal instead
// of done whenever record_host_effect() is true (sandbox mode, or a virtual
// board even in real mode), so a boot chain run inside namespaces on a
// development machine never changes the host. Journal lines: "host clock 0",
// "host loglevel N", "host hotplug ''", "host hostname N", "host domainname
// N", "host run WORDS..." for host-wide commands, and for module loads the
// tool's words ("insmod M", "modprobe M", "rmmod M", "modprobe -r M").
//
// Mounts and device nodes stay inside a mount namespace, so they are done in
// real mode on every board; in sandbox mode they are journaled ("mount TYPE
// SOURCE TARGET [OPTIONS]", "mknod PATH MAJOR MINOR") and the target
// directory or an empty node file is created under the sandbox root.
//
// Sandbox module simulation: DIR/.sandbox/modules has lines "MODULE IFNAME...";
// loading MODULE creates DIR/sys/class/net/IFNAME for each name and adds it to
// DIR/proc/modules, unloading takes both away again. A module listed in
// DIR/.sandbox/fail fails to load.
#pragma once

#include <string>
#include <vector>

// ---- File systems and device nodes (namespace-local). 0 on success. ----
int host_mount(const char *source, const char *target, const char *type, unsigned long flags,
               const char *options);
// A character device node (major, minor) with mode.
int host_mknod_char(const char *path, int major, int minor, int mode);
// The same for a block device node (journaled the same way).
int host_mknod_block(const char *path, int major, int minor, int mode);
// True when the device (or file) path opens for reading (sandbox: exists
// under the root).
bool host_device_readable(const char *path);
// The target of a symbolic link (under the sandbox root in sandbox mode),
// "" when path is no link.
std::string host_link_target(const char *path);
// Unmounts target; lazy detaches it even while it is in use (umount2 with
// MNT_DETACH). 0 on success; -1 with errno EBUSY when it is in use, EINVAL
// when nothing is mounted there. Sandbox: journaled "umount [-l] TARGET";
// a plain unmount of a target listed in DIR/.sandbox/busy fails with EBUSY.
int host_umount(const char *target, bool lazy);
// One line of the mount table: what is mounted where, of which type.
struct MountEntry {
  std::string source, target, type;
};
// The mount table of this mount namespace (/proc/self/mounts). In sandbox
// mode it is DIR/.sandbox/mounts ("SOURCE TARGET TYPE" lines), kept by
// host_mount and host_umount: there a device (a source under /dev) mounted
// again on the same target fails with EBUSY as it does in the kernel, and a
// mount whose source is listed in DIR/.sandbox/fail fails as unreadable.
std::vector<MountEntry> mount_table();
// Sets the permission bits of a file or directory (0 on success).
int set_mode(const char *path, int mode);

// ---- Machine-wide effects (recorded on a virtual board). 0 on success. ----
int host_set_clock(long seconds);  // system time, seconds since the epoch
int host_console_loglevel(int level);
int host_set_hotplug_helper(const char *path);  // "" disables it
int host_set_hostname(const char *name);
int host_set_domainname(const char *name);
// A command whose effect reaches the machine (remount /, hwclock, flash
// erase, unpacking a flash partition): run and waited for, or recorded. The
// exit status; a recorded command succeeds unless listed in .sandbox/fail.
int host_run(const std::vector<std::string> &argv);

// Signals the init process (pid 1): SIGTERM makes it reboot the board.
// Done, then waits wait_s seconds for the end; recorded as "host kill 1 SIG"
// (and no wait) on a virtual board or in a sandbox.
int host_signal_init(int sig, int wait_s);

// ---- Kernel modules with a result. ----
// Loads one module (extra words are module parameters, each one argument):
// the one place a module load is recorded or done; insmod() of utils.h
// loads each word of its list here. Recorded as "TOOL MODULE PARAMS..."
// (in a sandbox the module then shows in /proc/modules with the interfaces
// .sandbox/modules gives it). Done with "modprobe MODULE" for the tool
// "modprobe"; for "insmod" with "modprobe -q" (a name, found with its
// dependencies), output discarded, and skipped on a kernel without module
// support. 0 when it loaded.
int host_load_module(const char *tool, const char *module,
                     const std::vector<std::string> &params = {});
// Unloads one module: "rmmod M", or "modprobe -r M" when tool is "modprobe".
int host_unload_module(const char *tool, const char *module);
// True when the module is listed in /proc/modules ('-' and '_' alike).
bool module_loaded(const char *module);

// ---- Board facts read from the kernel. ----
// The number of the flash partition named name (from /proc/mtd), or -1.
// Boards without flash partitions have none.
int getMTD(const char *name);
// Interfaces whose names begin with prefix (from /sys/class/net).
int getifcount(const char *prefix);
// A stable digest (16 hex digits) of a text, of a file's contents. Both
// return 0 on success; hash_file_string fails (-1) when the file can't be read.
int hash_string(const char *text, char *out, size_t size);
int hash_file_string(const char *path, char *out, size_t size);
// Writes c ('0' or '1') to ipv4/ip_forward under /proc/sys/net.
int set_ip_forward(char c);
// The hardware type the board reports (Board::hw_type; 0 when it has none).
int check_hw_type(void);
// Non-zero on boot loaders that cannot keep port priorities; ours all can.
int check_now_boot(void);
// Gives every radio of the board without a pass phrase a random one.
void setWifiPass(void);
// Forgets the stored WDS security entry index of radio radio.
void del_wds_wsec(int radio, int index);
// The board identifier of board() (what board-specific steps compare).
int getRouterBrand(void);
