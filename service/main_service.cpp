// The one executable of the service manager. Its base name selects the
// program: "service" is the dispatcher; "startservice", "startservice_f",
// "stopservice" and "restart" run one dispatcher operation; "startservices"
// and "stopservices" are the boot helpers; every other name (rc, dhcpc,
// ip-up, ...) is the event program.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/raw_io.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/service.h"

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

}  // namespace

int main(int argc, char **argv) {
  // Before anything opens a file: init or a daemon may start us with 0-2
  // closed.
  ensure_std_fds();
  airbag_init(argc, argv);
  const char *prog = base_name(argc > 0 ? argv[0] : nullptr);
  if (strcmp(prog, "service") == 0) return service_dispatch(argc, argv);
  if (strcmp(prog, "startservice") == 0) return run_companion(prog, argc, argv, "start", nullptr);
  if (strcmp(prog, "startservice_f") == 0) return run_companion(prog, argc, argv, "start", "-f");
  if (strcmp(prog, "stopservice") == 0) return run_companion(prog, argc, argv, "stop", nullptr);
  if (strcmp(prog, "restart") == 0) return run_companion(prog, argc, argv, "restart", nullptr);
  if (strcmp(prog, "startservices") == 0) return startservices_prog(argc, argv);
  if (strcmp(prog, "stopservices") == 0) return stopservices_prog(argc, argv);
  return event_program(argc, argv);
}
