/*
 * Wraps the raw system calls so that callers need not handle partial transfers, interrupted calls
 * or missing parent directories themselves. write_all and read_all work on a descriptor the caller
 * owns and leave it open, while read_whole opens and closes its own around read_all.
 */
#include "platform/raw_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void ensure_std_fds() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd; kept across exec so
    // that our children find 0-2 open too.
    int got = open("/dev/null", O_RDWR);
    if (got < 0) got = open("/", O_RDONLY | O_DIRECTORY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

bool write_all(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, std::string *out, size_t max) {
  char buf[8192];
  // The limit is tested only before each read, against everything out already holds, so the result
  // can exceed max by up to 8191 bytes.
  while (out->size() < max) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    out->append(buf, static_cast<size_t>(r));
  }
  return true;
}

std::optional<std::string> read_whole(const std::string &path, size_t max) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  bool ok = read_all(fd, &out, max);
  close(fd);
  if (!ok) return std::nullopt;
  return out;
}

int mkdir_p(const std::string &dir, mode_t mode) {
  if (dir.empty()) {
    errno = ENOENT;
    return -1;
  }
  for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    bool last = pos == std::string::npos;
    std::string cur = last ? dir : dir.substr(0, pos);
    // For /a/b this makes /a, then /a/b. EEXIST also passes when a plain file has the name, so the
    // stat after the loop has the final say.
    if (mkdir(cur.c_str(), last ? mode : 0755) != 0 && errno != EEXIST) return -1;
    if (last) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}
