// The utility interface: commands, lists, text, logging, crash reporting,
// processes, modules, /proc and /sys files, interfaces, routes, LEDs.
// Every call that changes something outside the process goes through the
// effects seam of sandbox.h (recorded in sandbox mode, done for real else).
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/checks.h"
#include "platform/sandbox.h"

#define UTIL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define UTIL_SENTINEL __attribute__((sentinel))

// ---- Mobile-broadband modems (platform/modem.cpp). ----
// Finds the modem's control and data ports and stores them in `3gcontrol`
// and `3gdata` ("hso" for an hso modem, data "sierradirectip" for a
// direct-IP one).
void get3GControlDevice(void);
// A modem port fit for a command word and an option file: /dev/ and a
// plain device name.
bool modem_port_ok(std::string_view port);

// ---- Commands. Argument vectors are run with fork/exec, never a shell. ----
// Runs and waits; the exit status (0 = success, 255 when it could not run).
int eval_va(const char *prog, ...) UTIL_SENTINEL;
// The same with stdout and stderr sent to /dev/null.
int eval_va_silence(const char *prog, ...) UTIL_SENTINEL;
// Starts a daemon in the background (not waited for); 0 when started.
// Logs the start or its failure (ost_logstart) under the program's name.
// Sandbox: journaled "daemon ARGV..." and entered in the process table; a
// program of the fail list gives 1 and stays out of the table.
int log_eval_va(const char *prog, ...) UTIL_SENTINEL;
// argv is null-terminated. outfile: stdout and stderr go to that file
// (">path" appends), nullptr leaves them. timeout_s > 0 kills the child
// (SIGKILL) when it runs over and gives 124. pid_out non-null: do not wait,
// store the child's pid there and return 0.
int _evalpid(const char *const argv[], const char *outfile, int timeout_s, pid_t *pid_out);
// Like _evalpid but always in the background (a daemon), logged as a start.
int _log_evalpid(const char *const argv[], const char *outfile, int timeout_s, pid_t *pid_out);
// Runs argv (waited for, as _evalpid with outfile and timeout_s) with the
// variables of env added to its environment: values reach the program
// without a command line or a shell. Sandbox: journaled "run NAME=VALUE...
// ARGV...", a secret value shown as "(secret)".
struct EnvValue {
  std::string name, value;
  bool secret = false;
};
int eval_env(const std::vector<EnvValue> &env, const std::vector<std::string> &argv,
             const char *outfile = nullptr, int timeout_s = 0);
// The same taking vectors of strings.
int eval_argv(const std::vector<std::string> &argv);
int daemon_argv(const std::vector<std::string> &argv);
// Starts a daemon that forks itself into the background and checks that it
// runs: waits (at most timeout_ms) for the started process to return, as
// the first process of such a daemon does once the daemon is ready (or with
// the reason it could not start), then looks for a running process named
// name. Logs the start like log_eval_va, or "daemon not running after its
// start" under name; 0 when the daemon runs. Sandbox: journaled and entered
// in the process table as log_eval_va, the check made on the table.
int start_forking_daemon(const std::vector<std::string> &argv, const char *name,
                         int timeout_ms = 5000);
// Shell lines: the only calls that use /bin/sh. Every value inserted into
// such a line must go through shell_quote first.
int sysprintf(const char *fmt, ...) UTIL_PRINTF(1, 2);
int ost_system(const char *line);
std::string shell_quote(std::string_view value);  // one sh word, always quoted
// Runs a program and returns its standard output (empty on failure).
std::string eval_output(const std::vector<std::string> &argv, int *status = nullptr);

// ---- Text. ----
int ost_snprintf(char *buf, size_t size, const char *fmt, ...) UTIL_PRINTF(3, 4);
int ost_sprintf(char *buf, const char *fmt, ...) UTIL_PRINTF(2, 3);
// Appends s to the NUL-terminated text in buf, never past size - 1 bytes.
char *ost_strncat(char *buf, size_t size, const char *s);
void *ost_malloc(size_t size);  // zeroed; aborts with a log line when out of memory
// Appends word to the word list in buf (a blank between); size bounds buf.
char *strspcattach(char *buf, size_t size, const char *word);
int strhas(const char *list, const char *word);   // word list holds word
int endswith(const char *s, const char *suffix);
char *chomp(char *s);  // strips trailing newlines and blanks in place
std::string format(const char *fmt, ...) UTIL_PRINTF(1, 2);
std::string vformat(const char *fmt, va_list ap) UTIL_PRINTF(1, 0);
// Appends the formatted text to out (printf rules); false, with out as it
// was, when the format cannot be written.
bool append_vformat(std::string &out, const char *fmt, va_list ap) UTIL_PRINTF(2, 0);
// A form of an outside value that is safe to put in a log line: a newline
// as \n, other control bytes as \xNN, cut after max bytes with "...".
std::string log_safe(std::string_view s, size_t max = 200);

// ---- Word lists and entry fields. ----
// foreach_first puts the first word of list (split at any of seps) into
// word (size bytes) and returns an iterator, or nullptr when there is none;
// foreach_last steps on. An empty word ends the walk.
const char *foreach_first(const char *list, char *word, const char *seps, size_t size);
const char *foreach_last(const char *iter, char *word, const char *seps, size_t size);
// Field idx (from 0) of word, split at '>' (or at any of seps), into buf
// (size bytes); returns buf, or nullptr when absent.
char *getentrybyidx(char *buf, size_t size, const char *word, int idx);
char *getentrybyidx_d(char *buf, size_t size, const char *word, int idx, const char *seps);
// C++ forms of the same.
std::vector<std::string> split_words(std::string_view list, std::string_view seps = " ");
std::optional<std::string> entry_field(std::string_view word, int idx,
                                       std::string_view seps = ">");

// ---- Logging. ----
// An info line to the system log under tag; in sandbox mode journaled as
// "log TAG MESSAGE".
void ost_loginfo(const char *tag, const char *fmt, ...) UTIL_PRINTF(2, 3);
// A daemon start (status 0) or its failure.
void ost_logstart(const char *tag, int status);
// A debug line of a category to the system log at debug level; the message
// alone is also appended as one line to the file $SERVICE_DEBUG names.
void ost_debug(int category, const char *fmt, ...) UTIL_PRINTF(2, 3);

// ---- Crash reporting. ----
// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an
// alternate stack. A crash writes one line naming the signal and the crash
// label to stderr and the system log, then re-raises the signal.
void airbag_init(int argc, char **argv);
void airbag_setpostinfo(const char *label);

// ---- Processes, found by name from /proc as BusyBox does (comm, or the
// base name of argv[0]); in sandbox mode from the simulated table. ----
int pidof(const char *name);          // a pid, or -1 when none
std::vector<int> pidsof(const char *name);
// 0 when at least one was signalled. Sandbox: journaled "kill NAME SIG"
// only when the table holds the name (a signal to nothing is no effect).
int killall(const char *name, int sig);
// Signals one pid (never 0, -1, 1 or our own). 0 on success.
int kill_pid(int pid, int sig);
// True when pid is running the program name (comm or argv[0] base name).
bool pid_is_program(int pid, const char *name);
// Reads a pid file; the pid when it names a live process of program name,
// else -1 (a stale file is removed).
int read_pidfile(const char *path, const char *name);

// ---- Modules: word lists, one module tool run per word. ----
int insmod(const char *list);  // non-zero when any failed
int rmmod(const char *list);

// ---- Files (paths resolve under the sandbox root). 0 on success. ----
int f_exists(const char *path);
int writeproc(const char *path, const char *value);
int writeprocsys(const char *rel, const char *value);     // under /proc/sys
int writeprocsysnet(const char *rel, const char *value);  // under /proc/sys/net
int writevaproc(const char *value, const char *fmt, ...) UTIL_PRINTF(2, 3);
int writeint(const char *path, int n);
int writestr(const char *path, const char *s);
// The same call under its other name.
inline int buf_to_file(const char *path, const char *s) { return writestr(path, s); }
// Whole-file write: temporary file beside it, fsync, rename. Mode as given.
int write_file_atomic(const std::string &path, std::string_view content, int mode = 0644);
// The same file written in pieces, for texts too large to hold whole:
// nothing of it is visible at path before atomic_file_close puts it there
// (commit true; false, or any failed write, removes the temporary file).
// open and close return 0 on success.
struct AtomicFile {
  std::string mapped, tmp;
  int fd = -1;
  bool ok = false;
};
int atomic_file_open(AtomicFile *f, const std::string &path, int mode = 0644);
void atomic_file_write(AtomicFile *f, std::string_view data);
int atomic_file_close(AtomicFile *f, bool commit = true);
// An unlinked temporary file in dir for data a process sets aside while it
// works (read back through the descriptor): its descriptor, or -1.
int scratch_file(const std::string &dir);
// Copies a file to another path the same way, through a small buffer.
int copy_file_atomic(const std::string &from, const std::string &to, int mode = 0644);
// Copies a directory tree (files with their modes, symbolic links as links,
// directories made with dir_mode); 0 when everything was copied.
int copy_tree(const std::string &from, const std::string &to, int dir_mode = 0755);
// The bytes free for an unprivileged writer on the file system of path; -1
// when it cannot be told.
long long free_disk_space(const std::string &path);
std::optional<std::string> read_file(const std::string &path);
int remove_file(const std::string &path);  // absence is not an error
int make_dirs(const std::string &path, int mode = 0755);
int make_symlink(const std::string &target, const std::string &linkpath);

// ---- Interfaces and routes, on the kernel directly (ioctl/rtnetlink);
// in sandbox mode from DIR/sys/class/net/<name>/ and journaled. ----
constexpr int IFUP = 4163;  // up, broadcast, running, multicast
// Sets the address and mask when addr is non-empty, then the flags: 0 takes
// the interface down (clears IFF_UP only), other flags are added. Sandbox:
// journaled "ifconfig NAME FLAGS [ADDR [MASK]]" even for a missing
// interface (the call then fails).
int ifconfig(const char *name, int flags, const char *addr, const char *mask);
int ifexists(const char *name);
// Every interface's name, sorted (sandbox: the directories of
// DIR/sys/class/net).
std::vector<std::string> interface_names();
std::string getifaddr(const char *name);      // IPv4 address or ""
std::string getifnetmask(const char *name);   // IPv4 netmask or ""
std::string getifaddr6(const char *name);     // a global IPv6 address or ""
std::string get_hwaddr(const char *name);     // "AA:BB:CC:DD:EE:FF" or ""
int set_hwaddr(const char *name, const char *mac);
int get_mtu(const char *name);                // -1 when unknown
int set_mtu(const char *name, int mtu);
// Route changes; empty or nullptr fields are left out (dst "" = default; a
// missing genmask is 0.0.0.0 for the default route, else a host route).
// Sandbox: "route add|del DST [netmask M] [gw G] metric N [dev NAME]", DST
// "default" for the default route.
int route_add(const char *name, int metric, const char *dst, const char *gateway,
              const char *genmask);
int route_del(const char *name, int metric, const char *dst, const char *gateway,
              const char *genmask);
// The route of that destination and metric, created or put in place of the
// one there (whatever its gateway or device) in one kernel call: a route in
// use is never missing, and when the kernel refuses the new one (a gateway
// it cannot reach, say) the old one stays. -1 with errno set on failure.
// Sandbox: "route replace ..." with the words of route_add.
int route_replace(const char *name, int metric, const char *dst, const char *gateway,
                  const char *genmask);
// is_ifname of platform/checks.h.
bool valid_ifname(std::string_view name);
// Runs a command (argv, as eval_argv) that creates, or deletes, the
// interface name (a VLAN, a bond); the exit status. Sandbox: journaled as
// "run ...", and on success the interface is added to (removed from)
// DIR/sys/class/net as sandbox_add_interface does.
int eval_link_add(const std::vector<std::string> &argv, const std::string &name);
int eval_link_delete(const std::vector<std::string> &argv, const std::string &name);

// ---- Router facts derived from settings. ----
std::string safe_get_wan_face();  // the interface that carries the WAN
std::string get_wan_ipaddr();
const char *getSTA();  // interface in station mode, or nullptr
const char *getWET();  // interface in client-bridge mode, or nullptr
// The bridge the configuration assigns to ifname: the bridge field of its
// `bridgesif` entry, else `lan_ifname`; "" for an empty name.
std::string getBridge(const char *ifname);
int getdevicecount();  // radios on this board
int is_mac80211(const char *name);  // platform/wireless.cpp

// ---- Events. ----
// Non-zero while an action is pending (the number held in /tmp/.action);
// event handlers then return at once. 0 when the file is absent or 0.
int check_action();

// ---- LEDs (board description). action 0 lights, 1 puts out. ----
int led_control(int id, int action);

// ---- MAC addresses and per-port link settings (platform/lan_utils.cpp). ----
// is_mac of platform/checks.h.
bool valid_mac(std::string_view mac);
// Add or subtract one to the address in buf (at least 18 bytes) in place,
// carrying through the three device bytes (the vendor part stays); the
// result is upper case. -1 (buf unchanged) when buf holds no valid address.
int MAC_ADD(char *buf);
int MAC_SUB(char *buf);
// The board's system MAC address: the board description's fixed one, else
// `et0macaddr`; "" when neither is a valid address.
std::string getSystemMac();
// The wireless base device ("wlan0" on boards with radios), or "".
std::string get_wdev();
// The configured MTU (`<ifname>_mtu`, default 1500) and transmit-queue
// length (`<ifname>_txq`, default 1000) of a port.
int getMTU(const char *ifname);
int getTXQ(const char *ifname);
// The physical switch port of each logical port 0 to 5 (5: the processor's).
void getPortMapping(int map[6]);
// The number of processors online (from /sys/devices/system/cpu/online,
// under the sandbox root in sandbox mode); at least 1.
int online_cpus();
// Promiscuous mode on, and the transmit-queue length, on the kernel
// (journaled as "promisc NAME" and "txqueuelen NAME N" in sandbox mode;
// platform/netif.cpp with the other interface setters).
int set_promisc(const char *name);
int set_txqueuelen(const char *name, int len);
// All-multicast reception on (journaled as "allmulti NAME" in sandbox mode).
int set_allmulti(const char *name);
