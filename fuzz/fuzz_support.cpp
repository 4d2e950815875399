/*
 * Gives fuzz targets a temporary root directory, helpers that cut up the input, and a check that
 * aborts on failure. The root's path is kept in g_root, which stays empty until the sandbox is
 * entered; the journal trimming and the removal at exit do nothing while it is empty.
 */
#include "fuzz/fuzz_support.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string g_root;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

void remove_root() {
  // FTW_DEPTH visits a directory after its contents, as remove() fails on a non-empty one;
  // FTW_PHYS keeps the walk from following symbolic links out of the root.
  if (!g_root.empty()) nftw(g_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void fuzz_enter_sandbox() {
  if (!g_root.empty()) return;
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzroot.XXXXXX";
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    abort();
  }
  g_root = templ;
  setenv("SERVICE_ROOT", g_root.c_str(), 1);
  unsetenv("SERVICE_DEBUG");
  atexit(remove_root);
}

void fuzz_tick() {
  static unsigned n = 0;
  if (++n % 4096 == 0 && !g_root.empty()) unlink((g_root + "/.sandbox/journal").c_str());
}

std::pair<std::string_view, std::string_view> fuzz_first_line(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

std::string fuzz_cstr(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

void fuzz_check(bool ok, const char *what, std::string_view input) {
  if (ok) return;
  fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes): ", what, input.size());
  // Bytes outside printable ASCII are written as \x and two hex digits, so the message stays
  // readable.
  for (unsigned char c : input) {
    if (c >= ' ' && c < 0x7f) fputc(c, stderr);
    else fprintf(stderr, "\\x%02x", c);
  }
  fprintf(stderr, "\n");
  abort();
}
