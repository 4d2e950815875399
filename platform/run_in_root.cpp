/*
 * Forks a child that runs the program with its own environment and output file, while the parent
 * polls every 10 ms for its end or the time limit. The child leads its own process group, so a
 * timeout kill also reaches processes it started in that group.
 */
#include "platform/run_in_root.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int run_in_root(const std::string &root, const std::string &path,
                const std::vector<std::string> &argv, const std::string &outfile, int timeout_s) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(outfile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) _exit(127);
    // The copies made by dup2 lack O_CLOEXEC, so descriptors 0 to 2 survive execv while the
    // originals close.
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("SERVICE_ROOT", root.c_str(), 1);
    unsetenv("SERVICE_DEBUG");
    execv(path.c_str(), args.data());
    _exit(127);
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r < 0 && errno != EINTR) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A timeout_s of 0 kills a child still running at the first poll.
    if (now.tv_sec - start.tv_sec >= timeout_s) {
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
      return 124;
    }
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}
