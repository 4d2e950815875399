// The `nvram` command: get, set, unset, show and commit on the store.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/nvram.h"
#include "platform/raw_io.h"

namespace {

int usage() {
  fputs("usage: nvram get KEY | set KEY=VALUE | unset KEY | show | commit\n", stderr);
  return 1;
}

int show() {
  std::string buf;
  // The store may grow between nvram_size and nvram_getall: retry.
  for (int attempt = 0; attempt < 5; attempt++) {
    buf.assign(size_t(nvram_size()) + 4096, '\0');
    if (nvram_getall(buf.data(), int(buf.size())) == 0) {
      for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
        fputs(p, stdout);
        fputc('\n', stdout);
      }
      return fflush(stdout) == 0 ? 0 : 1;
    }
  }
  fputs("nvram: cannot read the store\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  ensure_std_fds();  // before the store's files are opened
  if (argc < 2) return usage();
  const char *verb = argv[1];
  if (!strcmp(verb, "get") && argc == 3) {
    fputs(nvram_safe_get(argv[2]), stdout);
    fputc('\n', stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (!strcmp(verb, "set") && argc == 3) {
    char *eq = strchr(argv[2], '=');
    if (!eq) return usage();
    std::string key(argv[2], size_t(eq - argv[2]));
    if (nvram_set(key.c_str(), eq + 1) != 0) {
      fprintf(stderr, "nvram: cannot set \"%s\"\n", key.c_str());
      return 1;
    }
    return 0;
  }
  if (!strcmp(verb, "unset") && argc == 3) {
    if (nvram_unset(argv[2]) != 0) {
      fprintf(stderr, "nvram: cannot unset \"%s\"\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (!strcmp(verb, "show") && argc == 2) return show();
  if (!strcmp(verb, "commit") && argc == 2) {
    if (nvram_commit() != 0) {
      fputs("nvram: commit failed\n", stderr);
      return 1;
    }
    return 0;
  }
  return usage();
}
