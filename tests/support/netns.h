// Running tests inside private namespaces, so real effects (interfaces,
// routes, signals to processes found by name) reach only the test's own
// objects. Typical use, first line of a test body:
//   RUN_IN_NAMESPACES({"-n"});   // net (+ mount, fresh /sys) namespace
//   RUN_IN_NAMESPACES({"-p"});   // PID (+ mount, fresh /proc) namespace
// Outside, it skips when namespaces are unavailable, else runs this same
// test again inside them and reports that run's result; inside, the test
// body continues.
#pragma once

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace testsupport {

// "" when this process runs as root, else the reason to skip.
std::string need_root();
// "" when unshare(1) can make namespaces of these kinds ("-n", "-p", "-m")
// here, else the reason to skip (the probe runs once per set of kinds).
std::string namespaces_unavailable(const std::vector<std::string> &kinds);
// namespaces_unavailable, for tests whose namespace part runs this test
// binary again or our programs; the cross build (under an emulator) always
// gives a reason.
std::string rerun_unavailable(const std::vector<std::string> &kinds);
// True inside the namespaces made by rerun_in_namespaces.
bool in_test_namespace();
// The unshare(1) command line prefix for the kinds: "-n" adds a mount
// namespace with a fresh /sys, "-p" adds --fork and a fresh /proc.
std::vector<std::string> unshare_prefix(const std::vector<std::string> &kinds);
// Runs this test binary again inside fresh namespaces with only the
// current test selected; its gtest output is in the result.
RunResult rerun_in_namespaces(const std::vector<std::string> &kinds, int timeout_s = 60);
// Starts a process (sleeping for seconds) in a network namespace of its own
// and returns its pid once the namespace exists ("" when it does not come
// within 5 s); nsenter -t PID -n reaches it. The caller ends it.
std::string netns_holder(int seconds = 600);
// Runs a shell line inside fresh namespaces of these kinds.
RunResult run_in_namespaces(const std::vector<std::string> &kinds, const std::string &line,
                            const Env &env = {}, int timeout_s = 60);

}  // namespace testsupport

#define RUN_IN_NAMESPACES(...)                                                         \
  do {                                                                                 \
    if (!::testsupport::in_test_namespace()) {                                         \
      std::string why_ = ::testsupport::rerun_unavailable(__VA_ARGS__);                \
      if (!why_.empty()) GTEST_SKIP() << why_;                                         \
      ::testsupport::RunResult r_ = ::testsupport::rerun_in_namespaces(__VA_ARGS__);   \
      EXPECT_FALSE(r_.timed_out) << "namespace run timed out";                         \
      EXPECT_EQ(r_.status, 0) << "inside the namespaces:\n" << r_.out << r_.err;       \
      if (r_.out.find("[  SKIPPED ]") != std::string::npos && r_.status == 0)          \
        GTEST_SKIP() << "skipped inside the namespaces:\n" << r_.out;                  \
      return;                                                                          \
    }                                                                                  \
  } while (0)
