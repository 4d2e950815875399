// The effects seam. Every side effect of the program (commands, daemons,
// signals, modules, interface/route/bridge changes, LEDs, /proc and /sys
// writes, mounts) goes through platform/, and this is where it is decided
// whether it is done for real or recorded.
//
// With SERVICE_ROOT=DIR set (sandbox mode) nothing outside DIR changes:
//  - every absolute path resolves under DIR (root_path);
//  - each effect is appended, in order, to DIR/.sandbox/journal as one line:
//    a kind word, then its words separated by single spaces, each quoted as
//    POSIX sh needs (single quotes only for words holding anything outside
//    A-Za-z0-9_@%+=:,./-);
//  - DIR/.sandbox/procs is the process table (one "NAME [PID]" per line),
//    DIR/.sandbox/stubborn lists names that ignore SIGTERM, DIR/.sandbox/fail
//    lists programs (base names) that exit 1;
//  - interfaces are the directories DIR/sys/class/net/<name>/ with the files
//    address, mtu, flags (hex, as the kernel shows them), operstate and, in
//    the sandbox only, inet ("ADDR MASK", the IPv4 address).
//
// Effects that reach the whole machine (clock, console level, remounting /,
// module loads, hotplug helper, flash partitions) are recorded instead of done
// also in real mode when the board description says the board is virtual
// (host_effects_allowed() false): then they go to /tmp/.sandbox/journal.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

bool sandbox_mode();             // SERVICE_ROOT is set and non-empty
const std::string &sandbox_root();  // "" in real mode

// Maps an absolute path to where it lives: DIR + path in sandbox mode, the
// path itself otherwise. Relative paths are returned unchanged.
std::string root_path(std::string_view abs);

// Quotes one word the way POSIX sh needs it (see above); "" becomes ''.
std::string sh_quote_word(std::string_view word);
// Words joined by single spaces, each quoted with sh_quote_word.
std::string sh_join(const std::vector<std::string> &words);

// Appends "KIND W1 W2 ..." to the journal (each word quoted).
void journal(std::string_view kind, const std::vector<std::string> &words);
void journal(std::string_view kind, std::initializer_list<std::string_view> words);
// The journal file in use (sandbox: DIR/.sandbox/journal; real mode on a
// virtual board: /tmp/.sandbox/journal).
std::string journal_path();

// False on a virtual board: machine-wide effects are then only journaled.
bool host_effects_allowed();
// True when an effect of that reach is to be recorded, not done.
bool record_only();                  // sandbox mode
bool record_host_effect();           // sandbox mode or !host_effects_allowed()

// The simulated process table of sandbox mode.
struct SandboxProc {
  std::string name;
  int pid;
};
std::vector<SandboxProc> sandbox_procs();
int sandbox_add_proc(const std::string &name);  // adds with a made-up pid, returned
void sandbox_remove_proc(const std::string &name);
void sandbox_remove_pid(int pid);
bool sandbox_listed(const char *file, std::string_view name);  // .sandbox/<file> lists name
// The names .sandbox/<file> lists (each line's first word), read once for
// callers that look up many names.
std::vector<std::string> sandbox_list(const char *file);
// The fail list names the program, by its path or its base name.
bool sandbox_fails(std::string_view prog);

// Sandbox interfaces, for calls that create or delete one (bridges, VLANs,
// tunnels): makes DIR/sys/class/net/<name>/ with address (mac, or a made-up
// locally administered one when empty), mtu 1500, flags 0x1002 (down) and
// operstate down; or removes it. No-ops outside sandbox mode.
void sandbox_add_interface(const std::string &name, const std::string &mac = "");
void sandbox_remove_interface(const std::string &name);
