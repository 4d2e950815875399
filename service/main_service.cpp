// The one executable of the service manager. Its base name selects the
// program: "service" is the dispatcher; the companion names of
// service/companions.def run one dispatcher operation or a boot helper;
// every other name (rc, dhcpc, ip-up, ...) is the event program.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/raw_io.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/service.h"
#include "tools/routerctl.h"

namespace {

const char *base_name(const char *path) {
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// "<prog> NAME [args...]" runs "service NAME <command> [extra] [args...]".
int run_companion(const char *prog, int argc, char **argv, const char *command,
                  const char *extra) {
  if (argc < 2 || argv[1][0] == '\0') {
    fprintf(stderr, "usage: %s servicename%s\n", prog,
            strcmp(prog, "startservice") == 0 ? " [-f]" : "");
    return -1;
  }
  std::vector<char *> words;
  words.push_back(const_cast<char *>("service"));
  words.push_back(argv[1]);
  words.push_back(const_cast<char *>(command));
  if (extra) words.push_back(const_cast<char *>(extra));
  for (int i = 2; i < argc; i++) words.push_back(argv[i]);
  words.push_back(nullptr);
  return service_dispatch(static_cast<int>(words.size()) - 1, words.data());
}

// The boot helpers and the event program run operations directly, so the
// store is checked here for them (the dispatcher checks for the others).
int checked_program(const char *prog, int (*entry)(int, char **), int argc, char **argv) {
  if (int st = service_store_unreadable(prog)) return st;
  return service_store_spoilt(prog, entry(argc, argv));
}

}  // namespace

int main(int argc, char **argv) {
  // Before anything opens a file: init or a daemon may start us with 0-2
  // closed.
  ensure_std_fds();
  airbag_init(argc, argv);
  const char *prog = base_name(argc > 0 ? argv[0] : nullptr);
  if (strcmp(prog, "service") == 0) {
    if (argc == 2 && strcmp(argv[1], "--noops") == 0) return service_list_noops();
    return service_dispatch(argc, argv);
  }
#define COMPANION(n, command, extra) \
  if (strcmp(prog, #n) == 0) return run_companion(prog, argc, argv, command, extra);
#define PROGRAM(n, entry) \
  if (strcmp(prog, #n) == 0) return checked_program(prog, entry, argc, argv);
#include "service/companions.def"
#undef COMPANION
#undef PROGRAM
  return checked_program(prog, event_program, argc, argv);
}
