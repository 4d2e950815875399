// Flash image encoding, checking and the crash-safe file write.
#include "platform/nvram_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/raw_io.h"

namespace {

// Entry i is the byte i put through eight steps of the reflected CRC-32 polynomial, worked out at
// compile time. For i = 128, seven plain shifts leave 1 and the eighth step yields 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Four big-endian 32-bit fields: magic, version, record count and total record bytes. The trailer
// is the CRC.
constexpr size_t kHeader = 16;
constexpr size_t kTrailer = 4;

void put_u16(std::string &s, uint32_t v) {
  s.push_back(char((v >> 8) & 0xff));
  s.push_back(char(v & 0xff));
}
void put_u32(std::string &s, uint32_t v) {
  s.push_back(char((v >> 24) & 0xff));
  s.push_back(char((v >> 16) & 0xff));
  s.push_back(char((v >> 8) & 0xff));
  s.push_back(char(v & 0xff));
}
uint32_t get_u16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
// Each byte is widened before its shift, because a promoted int would overflow for a top byte of
// 0x80 or more.
uint32_t get_u32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads errno, so call it before a close or unlink that may overwrite it.
std::string errno_text(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

namespace {

// Works on the raw state, without the initial and final inversion, so a caller can carry the state
// from one buffer to the next.
uint32_t crc32_update(uint32_t c, std::string_view data) {
  for (unsigned char b : data) c = kCrcTable[(c ^ b) & 0xff] ^ (c >> 8);
  return c;
}

void put_header(std::string &out, uint32_t count, uint32_t len) {
  put_u32(out, kNvramImageMagic);
  put_u32(out, kNvramImageVersion);
  put_u32(out, count);
  put_u32(out, len);
}

// Key "a" with value "bc" takes 9 bytes: 00 01, 00 00 00 02, then "abc". With no separators, the
// two lengths alone mark where the next record starts.
void put_record(std::string &out, std::string_view k, std::string_view v) {
  put_u16(out, uint32_t(k.size()));
  put_u32(out, uint32_t(v.size()));
  out += k;
  out += v;
}

}  // namespace

uint32_t nvram_crc32(std::string_view data) {
  return crc32_update(0xFFFFFFFFu, data) ^ 0xFFFFFFFFu;
}

// The caller passes the starting state, so hashes can be chained over several pieces; empty data
// returns h unchanged.
uint64_t nvram_fnv1a64(std::string_view data, uint64_t h) {
  for (unsigned char b : data) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool nvram_key_ok(std::string_view key) {
  if (key.empty() || key.size() > kNvramMaxKey) return false;
  for (char c : key)
    if (c == '=' || c == '\0' || c == '\n') return false;
  return true;
}

// Pairs must already be in strictly ascending key order with valid keys: nothing is checked here,
// but decoding refuses anything else.
std::string nvram_image_encode(const NvramPairs &pairs) {
  size_t len = 0;
  for (const auto &[k, v] : pairs) len += 6 + k.size() + v.size();
  std::string out;
  out.reserve(kHeader + len + kTrailer);
  put_header(out, uint32_t(pairs.size()), uint32_t(len));
  for (const auto &[k, v] : pairs) put_record(out, k, v);
  // The checksum is computed before put_u32 appends, so it covers header and records but not
  // itself.
  put_u32(out, nvram_crc32(out));
  return out;
}

// On failure out is left empty, never half filled. why may be null.
bool nvram_image_decode(std::string_view image, NvramPairs *out, std::string *why) {
  out->clear();
  auto fail = [&](const char *reason) {
    out->clear();
    if (why) *why = reason;
    return false;
  };
  if (image.size() < kHeader + kTrailer) return fail("too short");
  const auto *p = reinterpret_cast<const unsigned char *>(image.data());
  if (get_u32(p) != kNvramImageMagic) return fail("bad magic");
  if (get_u32(p + 4) != kNvramImageVersion) return fail("unknown version");
  uint32_t count = get_u32(p + 8);
  uint32_t len = get_u32(p + 12);
  // The size check above keeps this subtraction from wrapping. A 29-byte image must announce 29 -
  // 16 - 4 = 9 record bytes.
  if (size_t(len) != image.size() - kHeader - kTrailer) return fail("length mismatch");
  if (nvram_crc32(image.substr(0, kHeader + len)) != get_u32(p + kHeader + len))
    return fail("checksum mismatch");
  // Each record takes at least 7 bytes (6 of lengths and a key byte).
  if (count > len / 7) return fail("bad record count");
  // The bound on count keeps this allocation in proportion to the image's real size.
  out->reserve(count);
  size_t off = kHeader, end = kHeader + len;
  for (uint32_t i = 0; i < count; i++) {
    if (end - off < 6) return fail("truncated record");
    size_t klen = get_u16(p + off), vlen = get_u32(p + off + 2);
    off += 6;
    // klen is tested first, so end - off - klen cannot wrap when vlen is compared with it.
    if (klen > end - off || vlen > end - off - klen) return fail("truncated record");
    std::string_view key = image.substr(off, klen), value = image.substr(off + klen, vlen);
    off += klen + vlen;
    if (!nvram_key_ok(key)) return fail("bad key");
    if (value.find('\0') != std::string_view::npos) return fail("NUL in value");
    // Strictly ascending order also rules out duplicate keys.
    if (!out->empty() && !(out->back().first < key)) return fail("keys out of order");
    out->emplace_back(std::string(key), std::string(value));
  }
  if (off != end) return fail("trailing bytes");
  return true;
}

// Returns 1 when read, 0 when the file does not exist (why is then untouched), -1 on error. After
// -1, data may hold a partial read.
int nvram_image_read_file(const std::string &path, std::string *data, std::string *why) {
  data->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    if (why) *why = errno_text("open", path);
    return -1;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (why) *why = errno_text("read", path);
      close(fd);
      return -1;
    }
    if (n == 0) break;
    if (data->size() + size_t(n) > kNvramImageMaxSize) {
      if (why) *why = "image larger than the store's limit";
      close(fd);
      return -1;
    }
    data->append(buf, size_t(n));
  }
  close(fd);
  return 1;
}

namespace {

// The crash-safe write in its steps: the temporary file next to path
// (directories created), then sealing it over path.
struct TmpFile {
  std::string path, tmp, dir;
  int fd = -1;
};

bool tmp_open(TmpFile *f, const std::string &path, std::string *why) {
  size_t slash = path.rfind('/');
  f->path = path;
  // "a.img" gives ".", "/a.img" gives "/" and "/x/a.img" gives "/x".
  f->dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (slash != std::string::npos && mkdir_p(f->dir) != 0) {
    if (why) *why = errno_text("mkdir", f->dir);
    return false;
  }
  // Staying in the target's directory keeps the later rename within one filesystem, where it
  // replaces the old file atomically.
  f->tmp = path + ".tmp";
  f->fd = open(f->tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (f->fd < 0) {
    if (why) *why = errno_text("open", f->tmp);
    return false;
  }
  return true;
}

void tmp_discard(TmpFile *f) {
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
  unlink(f->tmp.c_str());
}

bool tmp_write(TmpFile *f, std::string_view data, std::string *why) {
  if (write_all(f->fd, data.data(), data.size())) return true;
  if (why) *why = errno_text("write", f->tmp);
  return false;
}

// The data is synced before the rename, so a crash cannot leave path naming an image that was
// never fully stored. Syncing the directory then makes the rename itself durable.
int tmp_seal(TmpFile *f, std::string *why) {
  if (fsync(f->fd) != 0) {
    if (why) *why = errno_text("write", f->tmp);
    tmp_discard(f);
    return -1;
  }
  int rc = close(f->fd);
  // Cleared even when close fails, so tmp_discard does not close the same number again.
  f->fd = -1;
  if (rc != 0) {
    if (why) *why = errno_text("close", f->tmp);
    tmp_discard(f);
    return -1;
  }
  if (rename(f->tmp.c_str(), f->path.c_str()) != 0) {
    if (why) *why = errno_text("rename", f->tmp);
    tmp_discard(f);
    return -1;
  }
  int dfd = open(f->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || fsync(dfd) != 0) {
    if (why) *why = errno_text("fsync", f->dir);
    if (dfd >= 0) close(dfd);
    // The rename has already happened here: path holds the new image, only its durability is
    // unconfirmed, and no temporary file remains.
    return -1;
  }
  close(dfd);
  return 0;
}

constexpr size_t kStreamBuffer = 32 * 1024;

}  // namespace

int nvram_image_write_file(const std::string &path, std::string_view data, std::string *why) {
  TmpFile f;
  if (!tmp_open(&f, path, why)) return -1;
  if (!tmp_write(&f, data, why)) {
    tmp_discard(&f);
    return -1;
  }
  return tmp_seal(&f, why);
}

struct NvramImageStream {
  TmpFile file;
  std::string buf;
  // Raw CRC state over the bytes flushed so far; the final inversion happens at close.
  uint32_t crc = 0xFFFFFFFFu;
  uint32_t count = 0, length = 0;  // what the header announced
  uint64_t added = 0, bytes = 0;   // what came
  bool failed = false;
  std::string why;
};

namespace {

// The buffer is emptied even after a failure, so later records do not pile up in memory.
void stream_flush(NvramImageStream *s) {
  s->crc = crc32_update(s->crc, s->buf);
  if (!s->failed && !tmp_write(&s->file, s->buf, &s->why)) s->failed = true;
  s->buf.clear();
}

}  // namespace

// count and length must be known beforehand, since the header goes out first and is not rewritten.
// On nullptr there is nothing to close.
NvramImageStream *nvram_image_stream_open(const std::string &path, uint32_t count,
                                          uint32_t length, std::string *why) {
  auto *s = new NvramImageStream;
  if (!tmp_open(&s->file, path, why)) {
    delete s;
    return nullptr;
  }
  s->count = count;
  s->length = length;
  s->buf.reserve(kStreamBuffer + 4096);
  put_header(s->buf, count, length);
  return s;
}

// Reports no error itself: a failed write is remembered in the stream and surfaces at close.
void nvram_image_stream_add(NvramImageStream *s, std::string_view key, std::string_view value) {
  s->added++;
  s->bytes += 6 + key.size() + value.size();
  put_record(s->buf, key, value);
  if (s->buf.size() >= kStreamBuffer) stream_flush(s);
}

// Frees the stream whatever the result, so s must not be used afterwards. With commit false the
// temporary file is dropped, path stays as it was and the result is -1.
int nvram_image_stream_close(NvramImageStream *s, bool commit, std::string *why) {
  int rc = -1;
  if (commit && (s->added != s->count || s->bytes != s->length)) {
    s->failed = true;
    s->why = "the records do not match the image header";
  }
  if (commit && !s->failed) {
    // Brings the last buffered records into the CRC before the trailer is built from it.
    stream_flush(s);
    put_u32(s->buf, s->crc ^ 0xFFFFFFFFu);
    if (!s->failed && tmp_write(&s->file, s->buf, &s->why)) {
      rc = tmp_seal(&s->file, &s->why);
    } else {
      s->failed = true;
    }
  }
  if (rc != 0) {
    // tmp_seal resets fd on its own failures, so an open fd means the temporary file still has to
    // be removed.
    if (s->file.fd >= 0) tmp_discard(&s->file);
    if (why) *why = s->why.empty() ? "not committed" : s->why;
  }
  delete s;
  return rc;
}
