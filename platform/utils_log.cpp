// Logging: info lines to syslog under a tag, daemon starts, debug lines.
// In sandbox mode the system log is left alone: info lines are journaled
// as "log TAG MESSAGE" instead.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/utils.h"

namespace {

// The system log client. The socket is connected at the first message and
// kept for the life of the process (the C library's syslog would reconnect
// whenever the tag changes); each message is one datagram in the classic
// wire form "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE". The time stamp is
// UTC: working out local time would pull the C library's whole time zone
// machinery into every program, and system log daemons that stamp lines on
// receipt ignore it anyway. A daemon that went away (restarted) is
// reconnected once per message; without one the line is dropped, as
// syslog(3) drops it.
int g_log_fd = -1;
int g_log_type = SOCK_DGRAM;

bool log_connect() {
  if (g_log_fd >= 0) return true;
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, "/dev/log", sizeof "/dev/log");
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
      g_log_fd = fd;
      g_log_type = type;
      return true;
    }
    int err = errno;
    close(fd);
    if (err != EPROTOTYPE) return false;  // no daemon, or the other socket type
  }
  return false;
}

void log_disconnect() {
  if (g_log_fd >= 0) close(g_log_fd);
  g_log_fd = -1;
}

// "Mmm dd hh:mm:ss " of t (UTC), as the classic header has it.
void log_stamp(char out[17], time_t t) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  long long days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  int day = int(doy - (153 * mp + 2) / 5 + 1);
  int month = int(mp < 10 ? mp + 3 : mp - 9);
  snprintf(out, 17, "%.3s %2d %02d:%02d:%02d ", kMonths + 3 * (month - 1), day,
           int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
}

void syslog_under(const char *tag, int prio, const std::string &msg) {
  char stamp[17];
  log_stamp(stamp, time(nullptr));
  std::string line = "<" + std::to_string(LOG_DAEMON | prio) + ">" + stamp +
                     (tag && *tag ? tag : "service") + "[" + std::to_string(getpid()) +
                     "]: " + msg;
  // A stream socket needs a terminator between messages.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!log_connect()) return;
    size_t n = line.size() + (g_log_type == SOCK_STREAM ? 1 : 0);
    if (send(g_log_fd, line.c_str(), n, MSG_NOSIGNAL) == ssize_t(n)) return;
    log_disconnect();
  }
}

}  // namespace

void ost_loginfo(const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  if (sandbox_mode()) {
    journal("log", {tag ? tag : "", msg});
    return;
  }
  syslog_under(tag, LOG_INFO, msg);
}

void ost_logstart(const char *tag, int status) {
  if (status == 0)
    ost_loginfo(tag, "daemon successfully started");
  else
    ost_loginfo(tag, "error starting daemon (%d)", status);
}

// The message alone, one line, goes to $SERVICE_DEBUG (a path chosen by
// whoever runs us, taken as given); the category goes to the system log.
void ost_debug(int category, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  if (!sandbox_mode()) {
    syslog_under("service", LOG_DEBUG, "[" + std::to_string(category) + "] " + msg);
  }
  const char *file = getenv("SERVICE_DEBUG");
  if (file && *file) {
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string line = msg + "\n";
      ssize_t w;
      do {
        w = write(fd, line.data(), line.size());
      } while (w < 0 && errno == EINTR);
      close(fd);
    }
  }
}
