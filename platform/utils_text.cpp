// Text helpers, word lists and entry fields.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/utils.h"

int ost_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// Unbounded by nature (the caller vouches for the buffer); kept for the
// callers that use it with fixed, known-short texts.
int ost_sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

char *ost_strncat(char *buf, size_t size, const char *s) {
  if (!buf || size == 0 || !s) return buf;
  size_t len = strnlen(buf, size);
  if (len >= size) {  // not terminated within size: terminate it
    buf[size - 1] = '\0';
    return buf;
  }
  size_t room = size - 1 - len;
  size_t n = strlen(s);
  if (n > room) n = room;
  memcpy(buf + len, s, n);
  buf[len + n] = '\0';
  return buf;
}

void *ost_malloc(size_t size) {
  void *p = calloc(1, size ? size : 1);
  if (!p) {
    ost_loginfo("service", "out of memory (%zu bytes)", size);
    abort();
  }
  return p;
}

char *strspcattach(char *buf, size_t size, const char *word) {
  if (!buf || !word || size == 0) return buf;
  if (buf[0] != '\0') ost_strncat(buf, size, " ");
  return ost_strncat(buf, size, word);
}

int strhas(const char *list, const char *word) {
  if (!list || !word || !*word) return 0;
  size_t wl = strlen(word);
  const char *p = list;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    const char *e = p;
    while (*e && *e != ' ' && *e != '\t') ++e;
    if (static_cast<size_t>(e - p) == wl && strncmp(p, word, wl) == 0) return 1;
    p = e;
  }
  return 0;
}

int endswith(const char *s, const char *suffix) {
  if (!s || !suffix) return 0;
  size_t a = strlen(s), b = strlen(suffix);
  return a >= b && strcmp(s + a - b, suffix) == 0;
}

char *chomp(char *s) {
  if (!s) return s;
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ' || s[n - 1] == '\t'))
    s[--n] = '\0';
  return s;
}

namespace {

// The plain conversions (%s, %d, %i, %u, %c and %%, no flags, width,
// precision or length) written without the C library's printf machinery,
// which costs several times as much per line; rule and configuration
// writers format thousands of such lines. False, with out as it may be
// left, at anything else (and at a null %s), for vsnprintf to do.
bool append_plain(std::string &out, const char *fmt, va_list ap) {
  for (const char *p = fmt;;) {
    const char *pct = strchr(p, '%');
    if (!pct) {
      out.append(p);
      return true;
    }
    out.append(p, static_cast<size_t>(pct - p));
    switch (pct[1]) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (!s) return false;  // the library's "(null)"
        out.append(s);
        break;
      }
      case 'd':
      case 'i': {
        int v = va_arg(ap, int);
        unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
        char digits[12];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + u % 10); while (u /= 10);
        if (v < 0) out += '-';
        while (n) out += digits[--n];
        break;
      }
      case 'u': {
        unsigned u = va_arg(ap, unsigned);
        char digits[12];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + u % 10); while (u /= 10);
        while (n) out += digits[--n];
        break;
      }
      case 'c':
        out += static_cast<char>(va_arg(ap, int));
        break;
      case '%':
        out += '%';
        break;
      default:
        return false;
    }
    p = pct + 2;
  }
}

}  // namespace

bool append_vformat(std::string &out, const char *fmt, va_list ap) {
  if (!fmt) return false;
  const size_t had = out.size();
  va_list plain;
  va_copy(plain, ap);
  bool done = append_plain(out, fmt, plain);
  va_end(plain);
  if (done) return true;
  out.resize(had);
  char small[512];
  va_list cp;
  va_copy(cp, ap);
  int n = vsnprintf(small, sizeof small, fmt, cp);
  va_end(cp);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return true;
  }
  out.resize(had + static_cast<size_t>(n) + 1);
  va_copy(cp, ap);
  vsnprintf(out.data() + had, static_cast<size_t>(n) + 1, fmt, cp);
  va_end(cp);
  out.resize(had + static_cast<size_t>(n));
  return true;
}

std::string vformat(const char *fmt, va_list ap) {
  std::string out;
  if (!append_vformat(out, fmt, ap)) return "";
  return out;
}

std::string format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = vformat(fmt, ap);
  va_end(ap);
  return out;
}

// ---- Word lists. The iterator points just past the current word. ----

static const char *next_word(const char *p, char *word, const char *seps, size_t size) {
  if (word && size) word[0] = '\0';
  if (!p) return nullptr;
  if (!seps || !*seps) seps = " ";
  p += strspn(p, seps);
  if (!*p) return nullptr;
  size_t len = strcspn(p, seps);
  if (word && size) {
    size_t n = len < size - 1 ? len : size - 1;  // a longer word is cut
    memcpy(word, p, n);
    word[n] = '\0';
  }
  return p + len;
}

const char *foreach_first(const char *list, char *word, const char *seps, size_t size) {
  return next_word(list, word, seps, size);
}

const char *foreach_last(const char *iter, char *word, const char *seps, size_t size) {
  return next_word(iter, word, seps, size);
}

char *getentrybyidx_d(char *buf, size_t size, const char *word, int idx, const char *seps) {
  if (!buf || size == 0 || !word || idx < 0) return nullptr;
  if (!seps || !*seps) seps = ">";
  const char *p = word;
  for (int i = 0; i < idx; ++i) {
    p = strpbrk(p, seps);
    if (!p) return nullptr;
    ++p;
  }
  size_t len = strcspn(p, seps);
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(buf, p, n);
  buf[n] = '\0';
  return buf;
}

char *getentrybyidx(char *buf, size_t size, const char *word, int idx) {
  return getentrybyidx_d(buf, size, word, idx, ">");
}

namespace {

// A set of separator bytes, looked up in one step. The standard
// find_first_of searches the set once per byte of the text, which is the
// larger part of parsing a list of a thousand entries.
struct ByteSet {
  bool in[256] = {};
  explicit ByteSet(std::string_view seps) {
    for (unsigned char c : seps) in[c] = true;
  }
  // The first position at or after i whose byte is (member) or is not
  // (!member) in the set; npos when there is none.
  size_t find(std::string_view s, size_t i, bool member) const {
    for (; i < s.size(); ++i)
      if (in[static_cast<unsigned char>(s[i])] == member) return i;
    return std::string_view::npos;
  }
};

}  // namespace

std::vector<std::string> split_words(std::string_view list, std::string_view seps) {
  std::vector<std::string> out;
  if (seps.empty()) seps = " ";
  const ByteSet set(seps);
  size_t i = 0;
  while (i < list.size()) {
    size_t b = set.find(list, i, false);
    if (b == std::string_view::npos) break;
    size_t e = set.find(list, b, true);
    if (e == std::string_view::npos) e = list.size();
    out.emplace_back(list.substr(b, e - b));
    i = e;
  }
  return out;
}

std::optional<std::string> entry_field(std::string_view word, int idx, std::string_view seps) {
  if (idx < 0) return std::nullopt;
  if (seps.empty()) seps = ">";
  const ByteSet set(seps);
  size_t p = 0;
  for (int i = 0; i < idx; ++i) {
    size_t s = set.find(word, p, true);
    if (s == std::string_view::npos) return std::nullopt;
    p = s + 1;
  }
  size_t e = set.find(word, p, true);
  if (e == std::string_view::npos) e = word.size();
  return std::string(word.substr(p, e - p));
}

std::string log_safe(std::string_view s, size_t max) {
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}
