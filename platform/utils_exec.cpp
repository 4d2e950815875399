// Commands: argument vectors started as new processes (never a shell), the two
// shell-line calls, and their sandbox forms (journaled, simulated result).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/raw_io.h"
#include "platform/utils.h"

extern char **environ;

namespace {

std::string base_name(const char *path) {
  if (!path) return "";
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// The status a shell would show: the exit code, or 128 + the signal.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 255;
}

// Programs in DIR/.sandbox/fail "exit 1"; all others succeed.
int sandbox_result(const char *prog) { return prog && sandbox_fails(prog) ? 1 : 0; }

std::vector<std::string> to_words(const char *const argv[]) {
  std::vector<std::string> w;
  for (int i = 0; argv[i]; ++i) w.emplace_back(argv[i]);
  return w;
}

// Creates the output file inside the sandbox, so that what reads it later
// finds it (empty: nothing ran). Device files are left alone.
void sandbox_touch_outfile(const char *outfile) {
  if (!outfile || !*outfile) return;
  bool append = outfile[0] == '>';
  const char *path = append ? outfile + 1 : outfile;
  if (strncmp(path, "/dev/", 5) == 0) return;
  std::string real = root_path(path);
  int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd >= 0) close(fd);
}

int pidfd_open_compat(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int wait_child(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  return decode_status(st);
}

// Waits at most timeout_ms for the child to end; its status, 255 when it
// cannot be waited for, or -1 when it still runs at the deadline.
int wait_child_until(pid_t pid, long timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  int pfd = pidfd_open_compat(pid);
  int result = -1;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      result = decode_status(st);
      break;
    }
    if (r < 0 && errno != EINTR) {
      result = 255;
      break;
    }
    long left = deadline - now_ms();
    if (left <= 0) break;
    if (pfd >= 0) {
      struct pollfd p = {pfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  if (pfd >= 0) close(pfd);
  return result;
}

// Waits at most timeout_s seconds; on time-out kills the child's process
// group (the child leads it) and reaps it. 124 on time-out.
int wait_child_timeout(pid_t pid, int timeout_s) {
  int st = wait_child_until(pid, timeout_s * 1000L);
  if (st >= 0) return st;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  wait_child(pid);
  return 124;
}

// True when the child's PATH (in envp) is set and none of its directories
// holds a file named prog (a name without "/"): execvp would fail with
// ENOENT in the child, so there is nothing to fork for. Any other answer
// from a directory (the file is there, or cannot be looked at) leaves it
// to execvp.
bool missing_from_path(const char *prog, char *const *envp) {
  const char *path = nullptr;
  for (char *const *e = envp; e && *e && !path; ++e)
    if (strncmp(*e, "PATH=", 5) == 0) path = *e + 5;
  if (!path || strchr(prog, '/')) return false;
  std::string candidate;
  for (const char *p = path;; ++p) {
    const char *end = strchrnul(p, ':');
    candidate.assign(p, static_cast<size_t>(end - p));
    if (!candidate.empty()) candidate += '/';
    candidate += prog;  // an empty entry is the current directory, as for execvp
    if (access(candidate.c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR))
      return false;
    if (!*end) return true;
    p = end;
  }
}

// What a child needs between vfork and exec, kept in our memory (not in
// registers) across the vfork.
struct ChildStart {
  const char *const *argv;
  char *const *envp;
  int outfd;
  bool err_too, own_group;
  int errfd;  // the close-on-exec pipe an exec failure is written to
};

// vfork: the child borrows our memory until its exec, so nothing of our
// pages is copied (the cost of a fork grows with our size). Signals stay
// blocked until the child has put every disposition back to the default,
// so that none of our handlers runs in it.
__attribute__((noinline)) pid_t vfork_exec(const ChildStart *c) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  pid_t pid = vfork();
  if (pid == 0) {
    if (c->own_group) setpgid(0, 0);
    for (int s = 1; s < NSIG; ++s) {
      if (s == SIGKILL || s == SIGSTOP) continue;
      signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (c->outfd >= 0) {
      dup2(c->outfd, 1);
      if (c->err_too) dup2(c->outfd, 2);
    }
    execvpe(c->argv[0], const_cast<char *const *>(c->argv), c->envp);
    int e = errno;
    ssize_t w = write(c->errfd, &e, sizeof e);
    (void)w;
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

// Starts argv (vfork, then exec) with envp as its environment. An exec
// failure is seen through a close-on-exec pipe, so it is told apart from
// the program's own exit status (posix_spawnp cannot do that under the
// emulator that runs the cross build's tests).
pid_t fork_spawn(const char *const argv[], int outfd, bool err_too, bool own_group,
                 char *const *envp) {
  if (missing_from_path(argv[0], envp ? envp : environ)) {
    errno = ENOENT;
    return -1;
  }
  int errpipe[2];
  if (pipe2(errpipe, O_CLOEXEC) < 0) return -1;
  fflush(nullptr);
  const ChildStart start{argv, envp ? envp : environ, outfd, err_too, own_group, errpipe[1]};
  pid_t pid = vfork_exec(&start);
  if (pid < 0) {
    close(errpipe[0]);
    close(errpipe[1]);
    return -1;
  }
  close(errpipe[1]);
  int e = 0;
  ssize_t r;
  do {
    r = read(errpipe[0], &e, sizeof e);
  } while (r < 0 && errno == EINTR);
  close(errpipe[0]);
  if (r > 0) {  // exec failed
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    errno = e;
    return -1;
  }
  return pid;
}

// Starts argv (looked up in PATH). The child gets default signal handling
// and an empty signal mask; outfd (when >= 0) becomes its stdout, and its
// stderr too with err_too. own_group puts the child in a process group of
// its own (for time-outs). Returns the pid, or -1 with errno when it could
// not be started. outfd stays open.
// env: NAME=VALUE entries added to (or replacing those of) our environment
// for the child.
pid_t spawn(const char *const argv[], int outfd, bool err_too, bool own_group,
            const std::vector<std::string> *env = nullptr) {
  if (!argv || !argv[0] || !*argv[0]) return -1;
  std::vector<char *> envv;
  char *const *envp = environ;
  if (env) {
    for (char **e = environ; e && *e; ++e) {
      const char *eq = strchr(*e, '=');
      size_t n = eq ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
      bool replaced = false;
      for (const auto &kv : *env) replaced = replaced || kv.compare(0, n, *e, n) == 0;
      if (!replaced) envv.push_back(*e);
    }
    for (const auto &kv : *env) envv.push_back(const_cast<char *>(kv.c_str()));
    envv.push_back(nullptr);
    envp = envv.data();
  }
  return fork_spawn(argv, outfd, err_too, own_group, envp);
}

int run_argv(const char *const argv[], const char *outfile, int timeout_s, pid_t *pid_out,
             bool background, const std::vector<std::string> *env = nullptr,
             const std::vector<std::string> *env_shown = nullptr) {
  if (!argv || !argv[0] || !*argv[0]) return 255;
  if (record_only()) {
    bool bg = background || pid_out;
    std::vector<std::string> words = env_shown ? *env_shown : std::vector<std::string>{};
    for (auto &w : to_words(argv)) words.push_back(std::move(w));
    journal(bg ? "daemon" : "run", words);
    sandbox_touch_outfile(outfile);
    int res = sandbox_result(argv[0]);
    if (bg) {
      // A failing daemon does not stay in the table; its start fails.
      if (res) return res;
      int pid = sandbox_add_proc(base_name(argv[0]));
      if (pid_out) *pid_out = pid;
      return 0;
    }
    return res;
  }
  bool bg = background || pid_out;
  int outfd = -1;
  if (outfile && *outfile) {
    bool append = outfile[0] == '>';
    std::string path = root_path(append ? outfile + 1 : outfile);
    outfd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (outfd < 0) return 255;
  }
  pid_t pid = spawn(argv, outfd, true, !bg && timeout_s > 0, env);
  if (outfd >= 0) close(outfd);
  if (pid < 0) return 255;
  if (bg) {
    if (pid_out) *pid_out = pid;
    return 0;
  }
  return timeout_s > 0 ? wait_child_timeout(pid, timeout_s) : wait_child(pid);
}

std::vector<const char *> collect(const char *prog, va_list ap) {
  std::vector<const char *> argv;
  argv.push_back(prog);
  while (const char *a = va_arg(ap, const char *)) argv.push_back(a);
  argv.push_back(nullptr);
  return argv;
}

std::vector<const char *> c_argv(const std::vector<std::string> &argv) {
  std::vector<const char *> v;
  for (const auto &a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

}  // namespace

int _evalpid(const char *const argv[], const char *outfile, int timeout_s, pid_t *pid_out) {
  return run_argv(argv, outfile, timeout_s, pid_out, false);
}

int _log_evalpid(const char *const argv[], const char *outfile, int timeout_s, pid_t *pid_out) {
  if (!argv || !argv[0]) return 255;
  int r = run_argv(argv, outfile, timeout_s, pid_out, true);
  ost_logstart(base_name(argv[0]).c_str(), r);
  return r;
}

int eval_va(const char *prog, ...) {
  va_list ap;
  va_start(ap, prog);
  auto argv = collect(prog, ap);
  va_end(ap);
  return _evalpid(argv.data(), nullptr, 0, nullptr);
}

int eval_va_silence(const char *prog, ...) {
  va_list ap;
  va_start(ap, prog);
  auto argv = collect(prog, ap);
  va_end(ap);
  return _evalpid(argv.data(), "/dev/null", 0, nullptr);
}

int log_eval_va(const char *prog, ...) {
  va_list ap;
  va_start(ap, prog);
  auto argv = collect(prog, ap);
  va_end(ap);
  return _log_evalpid(argv.data(), nullptr, 0, nullptr);
}

int eval_env(const std::vector<EnvValue> &env, const std::vector<std::string> &argv,
             const char *outfile, int timeout_s) {
  if (argv.empty()) return 255;
  std::vector<std::string> set, shown;
  for (const auto &e : env) {
    set.push_back(e.name + "=" + e.value);
    shown.push_back(e.name + "=" + (e.secret ? std::string("(secret)") : e.value));
  }
  auto v = c_argv(argv);
  return run_argv(v.data(), outfile, timeout_s, nullptr, false, &set, &shown);
}

int eval_argv(const std::vector<std::string> &argv) {
  if (argv.empty()) return 255;
  auto v = c_argv(argv);
  return _evalpid(v.data(), nullptr, 0, nullptr);
}

int daemon_argv(const std::vector<std::string> &argv) {
  if (argv.empty()) return 255;
  auto v = c_argv(argv);
  return _log_evalpid(v.data(), nullptr, 0, nullptr);
}

int start_forking_daemon(const std::vector<std::string> &argv, const char *name, int timeout_ms) {
  if (argv.empty() || !name || !*name) return 255;
  auto v = c_argv(argv);
  int status = 0;
  if (record_only()) {
    status = run_argv(v.data(), nullptr, 0, nullptr, true);
  } else {
    pid_t pid = spawn(v.data(), -1, false, false);
    // The first process returns when the daemon is ready; a daemon that
    // stays in the foreground is left running when the wait runs out.
    status = pid < 0 ? 255 : std::max(wait_child_until(pid, timeout_ms), 0);
  }
  if (status != 0) {
    ost_logstart(name, status);
    return status;
  }
  if (pidof(name) <= 0) {
    ost_loginfo(name, "daemon not running after its start");
    return 1;
  }
  ost_logstart(name, 0);
  return 0;
}

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

int ost_system(const char *line) {
  if (!line) return 255;
  if (record_only()) {
    journal("shell", {line});
    return 0;
  }
  const char *argv[] = {"/bin/sh", "-c", line, nullptr};
  return run_argv(argv, nullptr, 0, nullptr, false);
}

int sysprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[1024];
  va_list cp;
  va_copy(cp, ap);
  int n = vsnprintf(small, sizeof small, fmt, cp);
  va_end(cp);
  std::string line;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    line.resize(static_cast<size_t>(n) + 1);
    vsnprintf(line.data(), line.size(), fmt, ap);
    line.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return ost_system(line.c_str());
}

std::string eval_output(const std::vector<std::string> &argv, int *status) {
  if (argv.empty() || argv[0].empty()) {
    if (status) *status = 255;
    return "";
  }
  if (record_only()) {
    journal("run", argv);
    if (status) *status = sandbox_result(argv[0].c_str());
    return "";
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) {
    if (status) *status = 255;
    return "";
  }
  auto v = c_argv(argv);
  pid_t pid = spawn(v.data(), fds[1], false, false);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    if (status) *status = 255;
    return "";
  }
  std::string out;
  read_all(fds[0], &out);
  close(fds[0]);
  int st = wait_child(pid);
  if (status) *status = st;
  return st == 0 ? out : "";
}
