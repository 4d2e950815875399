// File helpers. Every path goes through root_path. Writes to /proc and /sys
// are kernel settings: in sandbox mode they are journaled as
// "write PATH VALUE" and kept as plain files under DIR, and they never
// create a file in real mode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/raw_io.h"
#include "platform/utils.h"

namespace {

bool is_kernel_path(std::string_view p) {
  return p.rfind("/proc/", 0) == 0 || p.rfind("/sys/", 0) == 0;
}

bool has_dotdot(std::string_view p) {
  size_t i = 0;
  while (i <= p.size()) {
    size_t e = p.find('/', i);
    if (e == std::string_view::npos) e = p.size();
    if (p.substr(i, e - i) == "..") return true;
    i = e + 1;
  }
  return false;
}

std::string parent_of(const std::string &p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos || s == 0) return s == 0 ? "/" : ".";
  return p.substr(0, s);
}

// Writes content to a file: truncating, created when create is set.
int write_plain(const std::string &mapped, std::string_view content, bool create) {
  int flags = O_WRONLY | O_CLOEXEC | O_TRUNC | (create ? O_CREAT : 0);
  int fd = open(mapped.c_str(), flags, 0644);
  if (fd < 0) return -1;
  bool ok = write_all(fd, content.data(), content.size());
  if (close(fd) < 0) ok = false;
  return ok ? 0 : -1;
}

// The common write: a kernel path is a setting (journaled in the sandbox,
// never created on the real system), anything else a plain file.
int write_path(const char *path, std::string_view content) {
  if (!path || !*path) return -1;
  std::string p(path);
  if (is_kernel_path(p)) {
    if (has_dotdot(p)) return -1;
    if (sandbox_mode()) {
      journal("write", {p, content});
      std::string mapped = root_path(p);
      mkdir_p(parent_of(mapped));
      return write_plain(mapped, content, true);
    }
    // Kernel settings outside /proc/sys/net (vm, kernel, fs) are the whole
    // machine's, whatever network namespace we run in: on a virtual board
    // they are only recorded.
    if (p.rfind("/proc/sys/", 0) == 0 && p.rfind("/proc/sys/net/", 0) != 0 &&
        record_host_effect()) {
      journal("write", {p, content});
      return 0;
    }
    return write_plain(p, content, false);
  }
  return write_plain(root_path(p), content, true);
}

}  // namespace

int f_exists(const char *path) {
  if (!path || !*path) return 0;
  struct stat st;
  return stat(root_path(path).c_str(), &st) == 0;
}

int writeproc(const char *path, const char *value) { return write_path(path, value ? value : ""); }

int writeprocsys(const char *rel, const char *value) {
  if (!rel || !*rel || has_dotdot(rel)) return -1;
  std::string p = std::string("/proc/sys/") + (rel[0] == '/' ? rel + 1 : rel);
  return write_path(p.c_str(), value ? value : "");
}

int writeprocsysnet(const char *rel, const char *value) {
  if (!rel || !*rel || has_dotdot(rel)) return -1;
  std::string p = std::string("/proc/sys/net/") + (rel[0] == '/' ? rel + 1 : rel);
  return write_path(p.c_str(), value ? value : "");
}

int writevaproc(const char *value, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char path[512];
  int n = vsnprintf(path, sizeof path, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  return write_path(path, value ? value : "");
}

int writeint(const char *path, int n) {
  std::string v = std::to_string(n);
  return write_path(path, v);
}

int writestr(const char *path, const char *s) { return write_path(path, s ? s : ""); }

int atomic_file_open(AtomicFile *f, const std::string &path, int mode) {
  f->fd = -1;
  f->ok = false;
  if (path.empty()) return -1;
  f->mapped = root_path(path);
  f->tmp = f->mapped + ".XXXXXX";
  f->fd = mkostemp(f->tmp.data(), O_CLOEXEC);
  if (f->fd < 0) return -1;
  f->ok = fchmod(f->fd, static_cast<mode_t>(mode)) == 0;
  return 0;
}

void atomic_file_write(AtomicFile *f, std::string_view data) {
  if (f->fd >= 0 && f->ok) f->ok = write_all(f->fd, data.data(), data.size());
}

int atomic_file_close(AtomicFile *f, bool commit) {
  if (f->fd < 0) return -1;
  bool ok = commit && f->ok && fsync(f->fd) == 0;
  if (close(f->fd) < 0) ok = false;
  f->fd = -1;
  if (!ok || rename(f->tmp.c_str(), f->mapped.c_str()) < 0) {
    unlink(f->tmp.c_str());
    return -1;
  }
  return 0;
}

int write_file_atomic(const std::string &path, std::string_view content, int mode) {
  AtomicFile f;
  if (atomic_file_open(&f, path, mode) != 0) return -1;
  atomic_file_write(&f, content);
  return atomic_file_close(&f);
}

int scratch_file(const std::string &dir) {
  std::string tmpl = root_path(dir) + "/.scratch.XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) unlink(tmpl.c_str());
  return fd;
}

int copy_file_atomic(const std::string &from, const std::string &to, int mode) {
  int in = open(root_path(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  AtomicFile f;
  if (atomic_file_open(&f, to, mode) != 0) {
    close(in);
    return -1;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) f.ok = false;
      break;
    }
    atomic_file_write(&f, std::string_view(buf, size_t(n)));
  }
  close(in);
  return atomic_file_close(&f);
}

// Walks the tree by paths as the program sees them (each mapped on use).
int copy_tree(const std::string &from, const std::string &to, int dir_mode) {
  struct stat st;
  const std::string src = root_path(from);
  if (lstat(src.c_str(), &st) < 0) return -1;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(src.c_str(), target, sizeof target - 1);
    if (n < 0) return -1;
    return make_symlink(std::string(target, size_t(n)), to);
  }
  if (S_ISREG(st.st_mode)) return copy_file_atomic(from, to, st.st_mode & 0777);
  if (!S_ISDIR(st.st_mode)) return 0;  // devices and sockets are not copied
  if (make_dirs(to, dir_mode) != 0) return -1;
  DIR *d = opendir(src.c_str());
  if (!d) return -1;
  int rc = 0;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (copy_tree(from + "/" + e->d_name, to + "/" + e->d_name, dir_mode) != 0) rc = -1;
  }
  closedir(d);
  return rc;
}

// Sandbox: DIR/.sandbox/df may give "PATH BYTES" lines for paths whose
// free space a test decides.
long long free_disk_space(const std::string &path) {
  if (sandbox_mode()) {
    if (auto df = read_whole(sandbox_root() + "/.sandbox/df")) {
      for (const std::string &line : split_words(*df, "\n")) {
        auto w = split_words(line);
        if (w.size() == 2 && w[0] == path) return atoll(w[1].c_str());
      }
    }
  }
  struct statvfs v;
  if (statvfs(root_path(path).c_str(), &v) < 0) return -1;
  return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
}

std::optional<std::string> read_file(const std::string &path) {
  if (path.empty()) return std::nullopt;
  return read_whole(root_path(path));
}

int remove_file(const std::string &path) {
  if (path.empty()) return -1;
  if (unlink(root_path(path).c_str()) < 0 && errno != ENOENT) return -1;
  return 0;
}

int make_dirs(const std::string &path, int mode) {
  if (path.empty()) return -1;
  return mkdir_p(root_path(path), static_cast<mode_t>(mode));
}

// The link's text is kept as given (what it names on the router); the link
// itself is made beside its final name and renamed over it.
int make_symlink(const std::string &target, const std::string &linkpath) {
  if (target.empty() || linkpath.empty()) return -1;
  std::string mapped = root_path(linkpath);
  std::string tmp = mapped + ".lnk" + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) < 0) return -1;
  if (rename(tmp.c_str(), mapped.c_str()) < 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}
