// format() and append_vformat(): the plain conversions are written by our
// own code, everything else by the C library; both must give exactly what
// snprintf gives, whichever path a format takes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/utils.h"

namespace {

__attribute__((format(printf, 1, 2))) std::string libc(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[4096];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n));
}

__attribute__((format(printf, 2, 3))) bool append(std::string &out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool ok = append_vformat(out, fmt, ap);
  va_end(ap);
  return ok;
}

#define SAME(...) EXPECT_EQ(format(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__

TEST(Format, PlainAndLibraryConversionsMatchSnprintf) {
  const std::string big(700, 'x');  // past the library path's stack buffer
  const char *null_text = nullptr;
  SAME("-A PREROUTING -p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", "tcp", "tcp",
       "203.0.113.2", "20000", "192.168.1.2", "80");
  SAME("%d %i %u %d %d %u", 0, -7, 4294967295u, INT_MIN, INT_MAX, 0u);
  SAME("%c%c|%%|%s|", 'a', '-', "");
  SAME("no conversion at all");
  SAME("%s tail", big.c_str());
  // The library's own: flags, width, precision, length, other kinds.
  SAME("%5d|%-4s|%.2s|%05u|%x|%lu|%ld|%zu|%llu", 42, "ab", "abcdef", 7u, 255u, 4000000000ul,
       -5l, size_t(9), 1ull << 40);
  SAME("%s and %s", "plain first", big.c_str());
  SAME("%d then %08.3f", 3, 2.5);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat"
  SAME("a null text: %s, then %d", null_text, 5);
#pragma GCC diagnostic pop
}

TEST(Format, AppendKeepsWhatWasThere) {
  std::string out = "kept:";
  EXPECT_TRUE(append(out, " %s=%d", "x", 1));
  EXPECT_TRUE(append(out, " %4s", "y"));  // library path, appended after our own
  EXPECT_EQ(out, "kept: x=1    y");
}

}  // namespace
