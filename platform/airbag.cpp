// Crash reporting. A fatal signal writes one line, naming the signal and
// the current crash label, to stderr and to the system log (or, in sandbox
// mode, to the journal as a "log" line), then the signal is raised again so
// the exit status shows it. The handler uses only async-signal-safe calls:
// everything it needs is prepared by airbag_init and airbag_setpostinfo.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/raw_io.h"
#include "platform/utils.h"

namespace {

char g_label[128] = "";
char g_prog[32] = "service";
char g_journal[4096] = "";  // sandbox journal, "" in real mode
alignas(16) char g_altstack[64 * 1024];

const struct {
  int sig;
  const char *name;
} kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
};

// Bounded appends into a fixed buffer (no allocation, no stdio).
struct Line {
  char buf[512] = "";
  size_t len = 0;
  void add(const char *s) {
    while (*s && len < sizeof buf - 1) buf[len++] = *s++;
    buf[len] = '\0';
  }
  void add_num(long n) {
    char tmp[24];
    int i = 0;
    bool neg = n < 0;
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    do {
      tmp[i++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && i < 22);
    if (neg) tmp[i++] = '-';
    while (i > 0 && len < sizeof buf - 1) buf[len++] = tmp[--i];
    buf[len] = '\0';
  }
};

// sh-style quoting for the journal line, as the journal's other lines.
void add_quoted(Line &l, const char *s) {
  l.add("'");
  for (; *s && l.len < sizeof l.buf - 5; ++s) {
    if (*s == '\'') l.add("'\\''");
    else if (*s == '\n') l.add(" ");
    else {
      char c[2] = {*s, 0};
      l.add(c);
    }
  }
  l.add("'");
}

void crash_handler(int sig) {
  int saved = errno;
  const char *name = "signal";
  for (const auto &s : kSignals)
    if (s.sig == sig) name = s.name;

  Line msg;  // "caught SIGSEGV (11) in <label>"
  msg.add("caught ");
  msg.add(name);
  msg.add(" (");
  msg.add_num(sig);
  msg.add(") in ");
  msg.add(g_label[0] ? g_label : "(no label)");

  Line err;
  err.add(g_prog);
  err.add(": ");
  err.add(msg.buf);
  err.add("\n");
  write_all(2, err.buf, err.len);

  if (g_journal[0]) {
    Line j;
    j.add("log ");
    j.add(g_prog);
    j.add(" ");
    add_quoted(j, msg.buf);
    j.add("\n");
    int fd = open(g_journal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_all(fd, j.buf, j.len);
      close(fd);
    }
  } else {
    // A datagram to the system log socket in syslog's wire form:
    // <priority>tag[pid]: message (daemon facility, critical).
    Line s;
    s.add("<26>");
    s.add(g_prog);
    s.add("[");
    s.add_num(getpid());
    s.add("]: ");
    s.add(msg.buf);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      struct sockaddr_un sa;
      memset(&sa, 0, sizeof sa);
      sa.sun_family = AF_UNIX;
      memcpy(sa.sun_path, "/dev/log", 9);
      sendto(fd, s.buf, s.len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&sa),
             sizeof sa);
      close(fd);
    }
  }

  // The handler was installed with SA_RESETHAND, so the default action is
  // back; the re-raised signal is delivered when the handler returns (and a
  // hardware fault simply happens again).
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

}  // namespace

void airbag_init(int argc, char **argv) {
  if (argc > 0 && argv && argv[0]) {
    const char *b = strrchr(argv[0], '/');
    b = b ? b + 1 : argv[0];
    size_t n = strnlen(b, sizeof g_prog - 1);
    memcpy(g_prog, b, n);
    g_prog[n] = '\0';
  }
  g_journal[0] = '\0';
  if (sandbox_mode()) {
    std::string j = journal_path();
    if (j.size() < sizeof g_journal) memcpy(g_journal, j.c_str(), j.size() + 1);
  }
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = g_altstack;
  ss.ss_size = sizeof g_altstack;
  sigaltstack(&ss, nullptr);
  for (const auto &s : kSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = crash_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigaction(s.sig, &sa, nullptr);
  }
}

void airbag_setpostinfo(const char *label) {
  // The last byte of the buffer stays NUL, so a crash during the copy still
  // finds a terminated text.
  size_t n = label ? strnlen(label, sizeof g_label - 1) : 0;
  if (n) memcpy(g_label, label, n);
  g_label[n] = '\0';
}
