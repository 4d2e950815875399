#include "platform/service_record.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/raw_io.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

bool plain_name(const char *name) {
  if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return false;
  return strlen(name) < 64;
}

}  // namespace

void service_op_record(const char *name, const char *op, const char *check, const char *end) {
  if (!plain_name(name)) return;
  std::string dir = root_path(kServiceRecordDir);
  std::string path = dir + "/" + name;
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  char line[256];
  int n = snprintf(line, sizeof line, "op=%s check=%s end=%s time=%lld pid=%d\n", op, check, end,
                   static_cast<long long>(::time(nullptr)), static_cast<int>(getpid()));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == ENOENT && mkdir_p(dir, 0755) == 0)
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, line, static_cast<size_t>(n));
  if (close(fd) != 0) ok = false;
  // The runtime directory is RAM: no fsync, the rename alone makes the
  // record appear whole or not at all.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

std::optional<ServiceOpRecord> service_op_read(const std::string &name) {
  if (!plain_name(name.c_str())) return std::nullopt;
  std::optional<std::string> text = read_whole(root_path(kServiceRecordDir) + "/" + name, 1024);
  if (!text) return std::nullopt;
  ServiceOpRecord r;
  for (const std::string &w : split_words(*text, " \n")) {
    size_t eq = w.find('=');
    if (eq == std::string::npos) continue;
    std::string k = w.substr(0, eq), v = w.substr(eq + 1);
    if (k == "op") r.op = v;
    else if (k == "check") r.check = v;
    else if (k == "end") r.end = v;
    else if (k == "time") r.time = atoll(v.c_str());
    else if (k == "pid") r.pid = atoi(v.c_str());
  }
  if (r.op.empty()) return std::nullopt;
  return r;
}
