// The operations that are still registered no-ops: what the built `service`
// resolves to the shared no-op default (`service --noops`) against the
// checked-in list tests/service/noops.txt.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "helpers.h"

namespace {

using namespace svctest;

// The comparison runs both ways: a listed name must be known to the program and still be a no-op,
// and a no-op the program reports must be listed. Name mismatches are non-fatal, so one run shows
// them together.
TEST(ServiceNoops, ListMatchesTheBuiltProgram) {
  auto r = testsupport::run_program({SERVICE_BIN, "--noops"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> state;  // operation -> "noop" or "defined"
  for (const auto &l : lines_of(r.out)) {
    // Only the first space splits the line: "x noop" gives the key "x" and the state "noop". The
    // assertion has to come before the substr calls, because npos + 1 wraps to 0 and would store
    // the whole line as its own state.
    size_t sp = l.find(' ');
    ASSERT_NE(sp, std::string::npos) << l;
    state[l.substr(0, sp)] = l.substr(sp + 1);
  }
  // Without this, a program that printed nothing would pass against an empty list.
  ASSERT_FALSE(state.empty());

  std::set<std::string> listed;
  for (const auto &l : lines_of(read_text(std::string(TEST_DATA_DIR) + "/service/noops.txt"))) {
    // A '#' counts only in the first column; after a name it would become part of the name.
    if (l.empty() || l[0] == '#') continue;
    EXPECT_TRUE(listed.insert(l).second) << "tests/service/noops.txt lists " << l << " twice";
    auto it = state.find(l);
    if (it == state.end())
      ADD_FAILURE() << "tests/service/noops.txt lists " << l
                    << ", which is not a start, stop or main operation of service/services.def: "
                       "correct or remove the line";
    else if (it->second != "noop")
      ADD_FAILURE() << l << " has a definition of its own now: remove its line from "
                    << "tests/service/noops.txt";
  }
  for (const auto &[op, st] : state)
    if (st == "noop" && !listed.count(op))
      ADD_FAILURE() << op << " still resolves to the no-op default in " << SERVICE_BIN
                    << ": its definition is not linked (is its folder in ROUTER_DIRS?) or has "
                       "C++ linkage (its source file must include service/ops.h). If it is "
                       "meant to stay a no-op, list it in tests/service/noops.txt";
}

}  // namespace
