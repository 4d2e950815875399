// Test fixture: a temporary sandbox root for running our programs with
// SERVICE_ROOT=DIR (or this test process, after enter()), plus helpers to
// run programs and capture what they did.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Outcome of a program run.
struct RunResult {
  int status = -1;         // exit code, 128 + signal when killed, -1 when it could not start
  std::string out, err;    // captured standard output and error
  bool timed_out = false;  // killed after the time-out
};

// Extra environment for a run: NAME -> VALUE; a value of nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

// Runs argv (argv[0] a path or a name looked up in PATH) with this process's
// environment changed by env, stdin from /dev/null, capturing stdout and
// stderr; kills it (SIGKILL, whole process group) after timeout_s seconds.
RunResult run_program(const std::vector<std::string> &argv, const Env &env = {},
                      int timeout_s = 60, const std::string &input = "");

// Runs one shell line (sh -c) the same way.
RunResult run_shell(const std::string &line, const Env &env = {}, int timeout_s = 60);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> slurp(const std::string &path);
// Splits text into lines (without the newlines; no empty last line).
std::vector<std::string> lines_of(std::string_view text);
// Whether one of the text's lines is exactly `line`.
bool has_line(std::string_view text, std::string_view line);
// The permission bits of a file in octal ("600"), or "absent".
std::string file_mode(const std::string &path);

class Sandbox {
 public:
  // Creates DIR (mkdtemp under $TMPDIR or /tmp) with .sandbox/ and the
  // directories /tmp /var /etc /proc/sys /sys/class/net, and /etc/board
  // naming board ("" writes no /etc/board).
  explicit Sandbox(const std::string &board = "virtual");
  // Leaves this process's root (when entered) and removes DIR, unless the
  // environment variable KEEP_SANDBOX is set (then DIR is printed).
  ~Sandbox();
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  const std::string &root() const { return root_; }
  // DIR + abs: where the program sees abs.
  std::string path(std::string_view abs) const;

  // Files under the root (parent directories are created on write).
  void write(std::string_view abs, std::string_view content) const;
  std::optional<std::string> read(std::string_view abs) const;
  bool exists(std::string_view abs) const;
  void remove(std::string_view abs) const;

  // Writes /etc/board.
  void set_board(const std::string &name) const;
  // Adds DIR/sys/class/net/<name>/ with address, mtu, flags (hex),
  // operstate (from IFF_UP in flags) and, when addr is given, inet.
  void add_interface(const std::string &name, const std::string &mac = "02:00:00:00:00:01",
                     int mtu = 1500, int flags = 0x1002, const std::string &addr = "",
                     const std::string &mask = "") const;
  // Reads one file of an interface (trimmed), "" when absent.
  std::string iface_file(const std::string &name, const std::string &file) const;

  // Settings, through the nvram program with SERVICE_ROOT=DIR. set() fails
  // the test (ADD_FAILURE) when the program does.
  void set(const std::string &key, const std::string &value) const;
  void set(const std::vector<std::pair<std::string, std::string>> &kv) const;
  std::string get(const std::string &key) const;  // "" when unset

  // Runs the service program (args after argv[0]) with SERVICE_ROOT=DIR and
  // SERVICE_DEBUG=debug_path(); env adds or overrides variables.
  RunResult service(const std::vector<std::string> &args, const Env &env = {},
                    int timeout_s = 60) const;
  // Runs any program (argv[0] a path; e.g. STAGING_BINDIR "/startservice")
  // with the same environment.
  RunResult run(const std::vector<std::string> &argv, const Env &env = {},
                int timeout_s = 60) const;
  // The environment service() and run() add.
  Env env() const;

  // The journal (.sandbox/journal) as lines; clear_journal() empties it.
  std::vector<std::string> journal() const;
  void clear_journal() const;
  // True when some journal line equals line exactly.
  bool journaled(const std::string &line) const;
  // The journal lines that start with prefix, in order.
  std::vector<std::string> journal_starting(const std::string &prefix) const;

  // The process table and its companion lists (.sandbox/procs, stubborn,
  // fail): one entry per line.
  std::vector<std::string> procs() const;
  void set_procs(const std::vector<std::string> &lines) const;
  void set_stubborn(const std::vector<std::string> &names) const;
  void set_fail(const std::vector<std::string> &names) const;

  // The debug file given to runs as SERVICE_DEBUG, and its lines.
  std::string debug_path() const;
  std::vector<std::string> debug_lines() const;

  // Points this test process at the sandbox (SERVICE_ROOT=DIR and
  // SERVICE_DEBUG) for direct platform calls; leave() restores the previous
  // values. The destructor leaves too.
  void enter();
  void leave();

 private:
  void write_list(const char *file, const std::vector<std::string> &lines) const;
  std::string root_;
  bool entered_ = false;
  std::optional<std::string> saved_root_, saved_debug_;
};

// Every file and directory under dir, relative to it, sorted ("a", "a/b").
std::vector<std::string> tree_of(const std::string &dir);

}  // namespace testsupport
