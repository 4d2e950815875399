/*
 * Runs programs as child processes with captured output, and gives each test a temporary directory
 * that stands in for the file system root. Sandbox builds on run_program: it puts SERVICE_ROOT and
 * SERVICE_DEBUG into the child's environment, and its file helpers prefix paths with root_, so the
 * test and the program work on the same files. The journal, process table and lists are plain text
 * files under .sandbox, read afresh on each call, while settings go through the nvram program.
 * enter() redirects the test process itself by changing its own environment until leave() or the
 * destructor.
 */
#include "tests/support/sandbox.h"

#include "tests/support/exec_wrapper.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

extern char **environ;

namespace testsupport {

namespace {

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Each round makes the directory up to the next slash, parents first: "/a/b" gives "/a", then
// "/a/b" once find returns npos and substr takes the whole string. Errors are ignored, since a
// directory that exists already is the normal case.
void mkdirs(const std::string &dir) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    mkdir(dir.substr(0, pos).c_str(), 0755);
  }
}

std::vector<std::string> build_env(const Env &env) {
  // Starts from this process's variables; an entry with a value adds or replaces one, nullopt
  // erases it. The map keeps names unique.
  std::map<std::string, std::string> all;
  for (char **e = environ; *e; ++e) {
    const char *eq = strchr(*e, '=');
    if (eq) all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto &[k, v] : env) {
    if (v) all[k] = *v;
    else all.erase(k);
  }
  std::vector<std::string> out;
  for (const auto &[k, v] : all) out.push_back(k + "=" + v);
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

RunResult run_program(const std::vector<std::string> &argv, const Env &env, int timeout_s,
                      const std::string &input) {
  RunResult res;
  if (argv.empty()) return res;
  std::vector<std::string> envs = build_env(env);
  // Our own programs of a cross build start through the emulator.
  const std::vector<std::string> run_argv = wrapped_argv(argv);
  // These hold only pointers into run_argv and envs, which must stay unchanged until the child has
  // called execvpe.
  std::vector<char *> cargv, cenv;
  for (const auto &a : run_argv) cargv.push_back(const_cast<char *>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
  cenv.push_back(nullptr);

  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return res;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return res;
  if (pid == 0) {
    // Child and parent both call setpgid, so the group exists before the parent can signal -pid,
    // whichever of them runs first.
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // exec keeps the signal mask and ignored signals, so both are reset here; otherwise the
    // SIGPIPE setting made below for an earlier run would carry over into this program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvpe(cargv[0], cargv.data(), cenv.data());
    dprintf(2, "cannot run %s: %s\n", cargv[0], strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (!input.empty()) {
    // A program that exits without reading its input would otherwise end the test process with
    // SIGPIPE. The setting stays in force afterwards.
    signal(SIGPIPE, SIG_IGN);
    ssize_t w = write(in[1], input.data(), input.size());
    (void)w;
  }
  // Closing the write end gives the program end of file on stdin, at once when input is empty.
  close(in[1]);

  long deadline = now_ms() + timeout_s * 1000L;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  int st = 0;
  bool exited = false;
  // Reads until both pipes close or the program has exited (a daemon it
  // started may keep the pipes open: what is buffered then is taken and
  // the rest left), within the time-out.
  while (open_fds > 0) {
    if (!exited) {
      pid_t w = waitpid(pid, &st, WNOHANG);
      if (w == pid) exited = true;
    }
    long left = deadline - now_ms();
    if (left <= 0) {
      res.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    // Waits at most 20 ms, so that an exit is noticed even while the pipes stay quiet. After the
    // exit it does not wait at all, and the first poll with nothing ready ends the loop.
    int r = poll(fds, 2, exited ? 0 : static_cast<int>(std::min(left, 20L)));
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && exited) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe no longer takes part.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  // The program may still run after closing both outputs, or may just have been killed above; it
  // is waited for in 5 ms steps under the same deadline.
  while (!exited) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return res;
    if (now_ms() > deadline) {
      res.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  // Exit code 3 gives 3; a program killed by SIGKILL (9), as after a time-out, gives 128 + 9 =
  // 137.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return res;
}

RunResult run_shell(const std::string &line, const Env &env, int timeout_s) {
  return run_program({"/bin/sh", "-c", line}, env, timeout_s);
}

std::optional<std::string> slurp(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string s;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

std::string file_mode(const std::string &path) {
  struct stat st;
  // lstat describes a symbolic link itself, not its target.
  if (lstat(path.c_str(), &st) != 0) return "absent";
  char buf[8];
  snprintf(buf, sizeof buf, "%o", st.st_mode & 07777);
  return buf;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // "a\n\nb\n" gives "a", "", "b": empty lines inside count, but the final newline starts no
  // further line.
  while (start < text.size()) {
    size_t e = text.find('\n', start);
    if (e == std::string_view::npos) e = text.size();
    out.emplace_back(text.substr(start, e - start));
    start = e + 1;
  }
  return out;
}

bool has_line(std::string_view text, std::string_view line) {
  for (const auto &l : lines_of(text))
    if (l == line) return true;
  return false;
}

Sandbox::Sandbox(const std::string &board) {
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sandbox.XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return;
  }
  char real[PATH_MAX];
  root_ = realpath(tmpl.c_str(), real) ? real : tmpl;
  for (const char *d : {"/.sandbox", "/tmp", "/var", "/etc", "/proc/sys", "/sys/class/net"})
    mkdirs(root_ + d);
  if (!board.empty()) set_board(board);
}

Sandbox::~Sandbox() {
  leave();
  // root_ is empty when mkdtemp failed, and then there is no tree to delete.
  if (root_.empty()) return;
  if (getenv("KEEP_SANDBOX")) {
    fprintf(stderr, "sandbox kept: %s\n", root_.c_str());
    return;
  }
  // FTW_DEPTH visits contents before their directory, which must be empty to be removed. FTW_PHYS
  // does not follow links, so a link goes and its target stays. A failed removal returns non-zero
  // and stops the walk.
  nftw(root_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); },
       16, FTW_DEPTH | FTW_PHYS);
}

std::string Sandbox::path(std::string_view abs) const { return root_ + std::string(abs); }

void Sandbox::write(std::string_view abs, std::string_view content) const {
  std::string p = path(abs);
  mkdirs(p.substr(0, p.rfind('/')));
  FILE *f = fopen(p.c_str(), "wb");
  if (!f) {
    ADD_FAILURE() << "cannot write " << p;
    return;
  }
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

std::optional<std::string> Sandbox::read(std::string_view abs) const { return slurp(path(abs)); }

bool Sandbox::exists(std::string_view abs) const {
  struct stat st;
  return lstat(path(abs).c_str(), &st) == 0;
}

void Sandbox::remove(std::string_view abs) const { ::remove(path(abs).c_str()); }

void Sandbox::set_board(const std::string &name) const { write("/etc/board", name + "\n"); }

void Sandbox::add_interface(const std::string &name, const std::string &mac, int mtu, int flags,
                            const std::string &addr, const std::string &mask) const {
  std::string d = "/sys/class/net/" + name;
  write(d + "/address", mac + "\n");
  write(d + "/mtu", std::to_string(mtu) + "\n");
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x", flags);
  write(d + "/flags", std::string(hex) + "\n");
  // Bit 0 of flags decides: the default 0x1002 writes "down", 0x1003 writes "up".
  write(d + "/operstate", (flags & 1) ? "up\n" : "down\n");
  if (!addr.empty()) write(d + "/inet", addr + " " + mask + "\n");
}

std::string Sandbox::iface_file(const std::string &name, const std::string &file) const {
  auto t = read("/sys/class/net/" + name + "/" + file);
  return t ? trim(*t) : "";
}

Env Sandbox::env() const { return {{"SERVICE_ROOT", root_}, {"SERVICE_DEBUG", debug_path()}}; }

void Sandbox::set(const std::string &key, const std::string &value) const {
  RunResult r = run({NVRAM_BIN, "set", key + "=" + value});
  if (r.status != 0) ADD_FAILURE() << "nvram set " << key << ": " << r.status << " " << r.err;
}

void Sandbox::set(const std::vector<std::pair<std::string, std::string>> &kv) const {
  for (const auto &[k, v] : kv) set(k, v);
}

std::string Sandbox::get(const std::string &key) const {
  RunResult r = run({NVRAM_BIN, "get", key});
  std::string s = r.out;
  // Takes off just the one newline that ends the program's output, so newlines at the end of the
  // value itself remain.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

RunResult Sandbox::service(const std::vector<std::string> &args, const Env &env,
                           int timeout_s) const {
  std::vector<std::string> argv = {SERVICE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env, timeout_s);
}

RunResult Sandbox::run(const std::vector<std::string> &argv, const Env &env, int timeout_s) const {
  Env all = this->env();
  // The caller's entries go in last and win, even a nullopt, which removes SERVICE_ROOT or
  // SERVICE_DEBUG from the run.
  for (const auto &[k, v] : env) all[k] = v;
  return run_program(argv, all, timeout_s);
}

std::vector<std::string> Sandbox::journal() const {
  auto t = read("/.sandbox/journal");
  return t ? lines_of(*t) : std::vector<std::string>{};
}

void Sandbox::clear_journal() const { write("/.sandbox/journal", ""); }

bool Sandbox::journaled(const std::string &line) const {
  auto j = journal();
  return std::find(j.begin(), j.end(), line) != j.end();
}

std::vector<std::string> Sandbox::journal_starting(const std::string &prefix) const {
  std::vector<std::string> out;
  for (const auto &l : journal())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

std::vector<std::string> Sandbox::procs() const {
  auto t = read("/.sandbox/procs");
  return t ? lines_of(*t) : std::vector<std::string>{};
}

void Sandbox::write_list(const char *file, const std::vector<std::string> &lines) const {
  std::string text;
  for (const auto &l : lines) text += l + "\n";
  write(std::string("/.sandbox/") + file, text);
}

void Sandbox::set_procs(const std::vector<std::string> &lines) const { write_list("procs", lines); }
void Sandbox::set_stubborn(const std::vector<std::string> &names) const {
  write_list("stubborn", names);
}
void Sandbox::set_fail(const std::vector<std::string> &names) const { write_list("fail", names); }

std::string Sandbox::debug_path() const { return root_ + "/.sandbox/debug"; }

std::vector<std::string> Sandbox::debug_lines() const {
  auto t = slurp(debug_path());
  return t ? lines_of(*t) : std::vector<std::string>{};
}

void Sandbox::enter() {
  // A second call must not save the sandbox's own values as the previous ones. The environment is
  // shared by the whole process, so sandboxes entered one inside the other have to be left in
  // reverse order.
  if (entered_) return;
  const char *r = getenv("SERVICE_ROOT");
  const char *d = getenv("SERVICE_DEBUG");
  saved_root_ = r ? std::optional<std::string>(r) : std::nullopt;
  saved_debug_ = d ? std::optional<std::string>(d) : std::nullopt;
  setenv("SERVICE_ROOT", root_.c_str(), 1);
  setenv("SERVICE_DEBUG", debug_path().c_str(), 1);
  entered_ = true;
}

void Sandbox::leave() {
  if (!entered_) return;
  if (saved_root_) setenv("SERVICE_ROOT", saved_root_->c_str(), 1);
  else unsetenv("SERVICE_ROOT");
  if (saved_debug_) setenv("SERVICE_DEBUG", saved_debug_->c_str(), 1);
  else unsetenv("SERVICE_DEBUG");
  entered_ = false;
}

std::vector<std::string> tree_of(const std::string &dir) {
  // nftw hands its callback no user data, so the result and the prefix length travel in statics;
  // calls must not overlap, for example in threads.
  static std::vector<std::string> *acc;
  static size_t prefix;
  std::vector<std::string> out;
  acc = &out;
  prefix = dir.size();
  nftw(dir.c_str(),
       [](const char *p, const struct stat *, int, struct FTW *) {
         std::string s(p);
         // With dir "/r", prefix is 2 and "/r/a/b" becomes "a/b"; dir itself fails the size test.
         // The + 1 skips the separator, so dir is given without a trailing slash.
         if (s.size() > prefix) acc->push_back(s.substr(prefix + 1));
         return 0;
       },
       16, FTW_PHYS);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
