// Helpers for the boot tests: a sandbox root with the whole store at hand,
// journal searches, and waiting for the background commits our runs leave.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace boottest {

using testsupport::RunResult;
using Lines = std::vector<std::string>;
using Store = std::map<std::string, std::string>;

class BootSandbox : public testsupport::Sandbox {
 public:
  explicit BootSandbox(const std::string &board = "virtual");
  // `service NAME start`, expected to succeed; waits for background commits.
  RunResult start(const std::string &name, const testsupport::Env &env = {}) const;
  // The whole store (`nvram show`), set keys only.
  Store store() const;
  // Journal lines beginning with prefix.
  Lines journal_with(const std::string &prefix) const;
  // Debug lines beginning with prefix, the prefix taken off.
  Lines debug_with(const std::string &prefix) const;
};

// Reaps the orphans our runs leave (detached commits), at most timeout_s.
void wait_orphans(int timeout_s = 10);

// Position of the first line equal to line at or after from, or -1.
int find_line(const Lines &lines, const std::string &line, int from = 0);
// True when every wanted line appears in lines, in this order.
bool in_order(const Lines &lines, const Lines &wanted, std::string *missing = nullptr);

}  // namespace boottest
