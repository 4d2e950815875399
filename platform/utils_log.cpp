// Logging: info lines to syslog under a tag, daemon starts, debug lines.
// In sandbox mode the system log is left alone: info lines are journaled
// as "log TAG MESSAGE" instead.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utils.h"

namespace {

// syslog(3) keeps the ident pointer, so the tag is copied to storage that
// lives as long as the process.
void syslog_under(const char *tag, int prio, const std::string &msg) {
  static char ident[64];
  snprintf(ident, sizeof ident, "%s", tag && *tag ? tag : "service");
  openlog(ident, LOG_PID, LOG_DAEMON);
  syslog(prio, "%s", msg.c_str());
  closelog();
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
