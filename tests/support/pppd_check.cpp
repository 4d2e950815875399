/*
 * Filters the lines only the router's pppd knows out of an option file, has pppd parse the rest in
 * a dry run, and returns the lines that look like complaints.
 */
#include "tests/support/pppd_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/sandbox.h"

namespace testsupport {

bool have_pppd() { return access("/usr/sbin/pppd", X_OK) == 0; }

std::string pppd_complaints(const std::string &options) {
  std::string kept;
  for (const auto &l : lines_of(options)) {
    if (l.rfind("plugin ", 0) == 0 || l.rfind("nic-", 0) == 0 ||
        l.rfind(" rp_pppoe_", 0) == 0 || l.rfind(" host-uniq", 0) == 0 || l == "mppc" ||
        l == "nomppc" || l == "mppe required,stateless")
      continue;
    kept += l + "\n";
  }
  char tmpl[] = "/tmp/wan_pppd.XXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
  close(fd);
  RunResult r =
      run_program({"pppd", "file", tmpl, "dryrun", "/dev/null"}, {}, 20);
  unlink(tmpl);
  std::string out;
  // "nvalid" matches both "Invalid" and "invalid". Other output is dropped, so a pppd that cannot
  // start gives "" too: the answer counts only where have_pppd() is true.
  for (const auto &l : lines_of(r.out + r.err))
    if (l.find("unrecognized option") != std::string::npos || l.find("In file") != std::string::npos ||
        l.find("nvalid") != std::string::npos || l.find("requires") != std::string::npos)
      out += l + "\n";
  return out;
}

}  // namespace testsupport
