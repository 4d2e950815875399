// Commands that create or delete an interface (VLANs, bonds): run as
// argument vectors; in sandbox mode the interface also appears in (or
// leaves) DIR/sys/class/net, so the rest of the run sees it as the kernel
// would show it.
#include <string>
#include <vector>

#include "platform/sandbox.h"
#include "platform/utils.h"

int eval_link_add(const std::vector<std::string> &argv, const std::string &name) {
  int rc = eval_argv(argv);
  if (rc == 0 && sandbox_mode() && valid_ifname(name) && !ifexists(name.c_str()))
    sandbox_add_interface(name);
  return rc;
}

int eval_link_delete(const std::vector<std::string> &argv, const std::string &name) {
  int rc = eval_argv(argv);
  if (rc == 0 && sandbox_mode() && valid_ifname(name)) sandbox_remove_interface(name);
  return rc;
}
