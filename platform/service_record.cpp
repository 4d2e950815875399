#include "platform/service_record.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nvram_image.h"
#include "platform/raw_io.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

bool plain_name(const char *name) {
  if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return false;
  return strlen(name) < 64;
}

// A record is one fixed-size line, "op=... pid=N", padded with blanks,
// then "crc=XXXXXXXX\n" (the CRC-32 of what precedes it). It is written
// over the old one in place with one pwrite, so a run costs no new file and
// no rename (both are slow on journaling file systems, e.g. a sandbox root
// on disk); a reader that meets a half-written record (bad CRC) reads again.
constexpr size_t kBody = 112;
constexpr size_t kRecord = kBody + 13;  // "crc=" + 8 hex digits + "\n"

std::string record_path(const std::string &name) {
  return root_path(kServiceRecordDir) + "/" + name;
}

}  // namespace

void service_op_record(const char *name, const char *op, const char *check, const char *end) {
  if (!plain_name(name)) return;
  char rec[kRecord + 1];
  int n = snprintf(rec, sizeof rec, "op=%s check=%s end=%s time=%lld pid=%d", op, check, end,
                   static_cast<long long>(::time(nullptr)), static_cast<int>(getpid()));
  if (n <= 0 || static_cast<size_t>(n) >= kBody) return;
  memset(rec + n, ' ', kBody - static_cast<size_t>(n));
  snprintf(rec + kBody, sizeof rec - kBody, "crc=%08x\n",
           static_cast<unsigned>(nvram_crc32(std::string_view(rec, kBody))));
  std::string path = record_path(name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == ENOENT && mkdir_p(root_path(kServiceRecordDir), 0755) == 0)
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  ssize_t w;
  do {
    w = pwrite(fd, rec, kRecord, 0);
  } while (w < 0 && errno == EINTR);
  close(fd);
}

std::optional<ServiceOpRecord> service_op_read(const std::string &name) {
  if (!plain_name(name.c_str())) return std::nullopt;
  std::optional<std::string> text;
  for (int attempt = 0; attempt < 5; attempt++) {
    text = read_whole(record_path(name), 4096);
    if (!text) return std::nullopt;
    unsigned crc = 0;
    if (text->size() == kRecord && sscanf(text->c_str() + kBody, "crc=%8x", &crc) == 1 &&
        crc == nvram_crc32(std::string_view(*text).substr(0, kBody)))
      break;
    text.reset();  // being rewritten: read again
  }
  if (!text) return std::nullopt;
  ServiceOpRecord r;
  for (const std::string &w : split_words(text->substr(0, kBody), " ")) {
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
