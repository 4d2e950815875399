// The `nvram` command: get, set, unset, show and commit on the store.
// Output and status for scripts: get prints the value and a newline (an
// empty line when unset) and exits 0; every failure, a store that cannot be
// read among them, exits 1 with the reason on stderr and nothing on stdout.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/nvram.h"
#include "platform/raw_io.h"
#include "platform/utils.h"
#include "tools/nvram_verbs.h"

namespace {

int usage() {
  fputs("usage: nvram get KEY | set KEY=VALUE | unset KEY | show [PREFIX] [--json] | commit\n"
        "       nvram changes | revert | setfile KEY FILE | getfile KEY FILE\n", stderr);
  return 1;
}

// "nvram: VERB [KEY]: REASON" on stderr; the exit status 1.
int failed(const char *verb, const char *key) {
  const char *why = nvram_last_error();
  fprintf(stderr, "nvram: %s%s%s: %s\n", verb, key ? " " : "",
          key ? log_safe(key, 80).c_str() : "", *why ? why : "cannot read the store");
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
  return failed("show", nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  ensure_std_fds();  // before the store's files are opened
  if (argc < 2) return usage();
  const char *verb = argv[1];
  if (!strcmp(verb, "get") && argc == 3) {
    const char *value;
    if (nvram_lookup(argv[2], &value) < 0) return failed("get", argv[2]);
    fputs(value ? value : "", stdout);
    fputc('\n', stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (!strcmp(verb, "set") && argc == 3) {
    char *eq = strchr(argv[2], '=');
    if (!eq) return usage();
    std::string key(argv[2], size_t(eq - argv[2]));
    return nvram_set(key.c_str(), eq + 1) == 0 ? 0 : failed("set", key.c_str());
  }
  if (!strcmp(verb, "unset") && argc == 3) {
    return nvram_unset(argv[2]) == 0 ? 0 : failed("unset", argv[2]);
  }
  if (!strcmp(verb, "show") && argc == 2) return show();
  if (int rc = nvram_extra_verbs(argc, argv); rc != kNvramNotMine) return rc;
  if (!strcmp(verb, "commit") && argc == 2) {
    return nvram_commit() == 0 ? 0 : failed("commit", nullptr);
  }
  return usage();
}
