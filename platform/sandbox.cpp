// Sandbox mode: path mapping, the effects journal and the simulated process
// table. Everything here is plain file I/O under the sandbox root; nothing
// reaches the machine.
#include "platform/sandbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/raw_io.h"
#include "platform/utils.h"

namespace {

// The root as the environment gives it, without trailing slashes. Read on
// every call so that a test process can switch roots with setenv().
std::string &root_cache() {
  static std::string root;
  return root;
}

void refresh_root() {
  const char *env = getenv("SERVICE_ROOT");
  std::string r = env ? env : "";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") r.clear();  // "/" as root is real mode
  if (r != root_cache()) root_cache() = r;
}

std::string sandbox_dir() {
  if (sandbox_mode()) return sandbox_root() + "/.sandbox";
  return "/tmp/.sandbox";
}

std::string read_raw(const std::string &path) { return read_whole(path).value_or(""); }

// Parses the process table. Lines are "NAME" or "NAME PID"; a line without
// a pid gets the stable stand-in 100000 + its line number.
std::vector<SandboxProc> parse_procs(const std::string &text) {
  std::vector<SandboxProc> procs;
  size_t start = 0;
  int lineno = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineno;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    size_t e = line.find_first_of(" \t\r", b);
    SandboxProc p;
    p.name = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
    p.pid = 0;
    if (e != std::string::npos) p.pid = atoi(line.c_str() + e);
    if (p.pid <= 0) p.pid = 100000 + lineno;
    procs.push_back(p);
  }
  return procs;
}

// Holds an exclusive lock on DIR/.sandbox/.lock for read-modify-write of
// the table, so concurrent invocations do not lose updates.
struct TableLock {
  int fd = -1;
  TableLock() {
    std::string dir = sandbox_dir();
    mkdir_p(dir);
    fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      while (flock(fd, LOCK_EX) < 0 && errno == EINTR) {
      }
    }
  }
  ~TableLock() {
    if (fd >= 0) close(fd);
  }
};

void store_procs(const std::vector<SandboxProc> &procs) {
  std::string dir = sandbox_dir();
  std::string text;
  for (const auto &p : procs) {
    text += p.name;
    if (p.pid > 0 && p.pid < 100000) text += " " + std::to_string(p.pid);
    text += '\n';
  }
  std::string tmp = dir + "/.procs.tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, text.data(), text.size());
  close(fd);
  if (ok) rename(tmp.c_str(), (dir + "/procs").c_str());
  else unlink(tmp.c_str());
}

}  // namespace

bool sandbox_mode() {
  refresh_root();
  return !root_cache().empty();
}

const std::string &sandbox_root() {
  refresh_root();
  return root_cache();
}

std::string root_path(std::string_view abs) {
  if (abs.empty() || abs[0] != '/' || !sandbox_mode()) return std::string(abs);
  const std::string &root = root_cache();
  // Already mapped (a path handed back from an earlier root_path call).
  if (abs.size() > root.size() && abs.compare(0, root.size(), root) == 0 &&
      abs[root.size()] == '/')
    return std::string(abs);
  if (abs == root) return std::string(abs);
  std::string out = root;
  out.append(abs);
  return out;
}

std::string sh_quote_word(std::string_view word) {
  if (word.empty()) return "''";
  bool plain = true;
  for (unsigned char c : word) {
    if (!(isalnum(c) || strchr("_@%+=:,./-", c) != nullptr) || c == 0) {
      plain = false;
      break;
    }
  }
  return plain ? std::string(word) : shell_quote(word);
}

std::string sh_join(const std::vector<std::string> &words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += sh_quote_word(words[i]);
  }
  return out;
}

std::string journal_path() { return sandbox_dir() + "/journal"; }

namespace {

// The journal is opened once per process, its directory made at that
// first line; it is opened again only when its path changes (a test process
// switching roots) or, in real mode (a virtual board), when the file at the
// path is no longer the one held open: the boot mounts a fresh /tmp while it
// runs, so each line there first checks the path (one stat).
struct JournalFile {
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

int open_journal(const std::string &dir) {
  mkdir_p(dir);
  return open((dir + "/journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

bool still_at_path(const JournalFile &j) {
  struct stat st;
  return stat((j.path + "/journal").c_str(), &st) == 0 && st.st_dev == j.dev && st.st_ino == j.ino;
}

}  // namespace

static void journal_line(std::string line) {
  line += '\n';
  std::string dir = sandbox_dir();
  static JournalFile *j = new JournalFile;  // lives as long as the process
  if (j->fd < 0 || j->path != dir || (!sandbox_mode() && !still_at_path(*j))) {
    if (j->fd >= 0) close(j->fd);
    j->fd = open_journal(dir);
    j->path = dir;
    struct stat st;
    if (j->fd >= 0 && fstat(j->fd, &st) == 0) {
      j->dev = st.st_dev;
      j->ino = st.st_ino;
    }
  }
  // One write() with O_APPEND: lines of concurrent invocations never mix.
  if (j->fd >= 0) write_all(j->fd, line.data(), line.size());
}

void journal(std::string_view kind, const std::vector<std::string> &words) {
  std::string line(kind);
  for (const auto &w : words) {
    line += ' ';
    line += sh_quote_word(w);
  }
  journal_line(std::move(line));
}

void journal(std::string_view kind, std::initializer_list<std::string_view> words) {
  std::string line(kind);
  for (auto w : words) {
    line += ' ';
    line += sh_quote_word(w);
  }
  journal_line(std::move(line));
}

bool host_effects_allowed() { return !board().virtual_board; }
bool record_only() { return sandbox_mode(); }
bool record_host_effect() { return sandbox_mode() || !host_effects_allowed(); }

std::vector<SandboxProc> sandbox_procs() {
  return parse_procs(read_raw(sandbox_dir() + "/procs"));
}

int sandbox_add_proc(const std::string &name) {
  TableLock lock;
  auto procs = parse_procs(read_raw(sandbox_dir() + "/procs"));
  int pid = 1000;
  for (const auto &p : procs)
    if (p.pid < 100000 && p.pid >= pid) pid = p.pid + 1;
  procs.push_back({name, pid});
  store_procs(procs);
  return pid;
}

namespace {

// Drops the entries the predicate picks, under the table lock.
template <class Doomed>
void remove_procs(Doomed doomed) {
  TableLock lock;
  auto procs = parse_procs(read_raw(sandbox_dir() + "/procs"));
  std::vector<SandboxProc> kept;
  for (const auto &p : procs)
    if (!doomed(p)) kept.push_back(p);
  if (kept.size() != procs.size()) store_procs(kept);
}

}  // namespace

void sandbox_remove_proc(const std::string &name) {
  remove_procs([&](const SandboxProc &p) { return p.name == name; });
}

void sandbox_remove_pid(int pid) {
  remove_procs([&](const SandboxProc &p) { return p.pid == pid; });
}

bool sandbox_fails(std::string_view prog) {
  size_t slash = prog.rfind('/');
  std::string_view base = slash == std::string_view::npos ? prog : prog.substr(slash + 1);
  return sandbox_listed("fail", base) || (base != prog && sandbox_listed("fail", prog));
}

std::vector<std::string> sandbox_list(const char *file) {
  std::vector<std::string> names;
  if (!file) return names;
  std::string text = read_raw(sandbox_dir() + "/" + file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) continue;
    size_t e = line.find_first_of(" \t\r", b);
    names.emplace_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
  }
  return names;
}

bool sandbox_listed(const char *file, std::string_view name) {
  if (!file || name.empty()) return false;
  for (const auto &n : sandbox_list(file))
    if (n == name) return true;
  return false;
}
