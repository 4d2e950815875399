// Several real processes using the store at once.
#include <cerrno>
#include <functional>
#include <set>

#include "tests/platform/nvram_fixture.h"

using NvramProcs = NvramTest;

namespace {

// Forks n children that wait on a pipe and run body(i) together once the
// pipe is closed; returns their exit statuses.
std::vector<int> run_together(int n, const std::function<int(int)> &body) {
  // The pipe is only a starting gate. Nothing is written to it; a child's read returns 0 once
  // every copy of the write end is closed.
  int go[2];
  if (pipe(go) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      // Without this the child would hold the write end open itself, and no read would ever reach
      // end of file.
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      // _exit keeps the child from running the parent's exit handlers or flushing stdio buffers
      // copied by the fork.
      _exit(body(i));
    }
    pids.push_back(pid);
  }
  close(go[0]);
  // Opens the gate. It must come after the last fork and before the waits, or the children would
  // block until wait_child kills them.
  close(go[1]);
  std::vector<int> status;
  for (pid_t pid : pids) status.push_back(pid > 0 ? wait_child(pid) : -1);
  return status;
}

// The long tail makes a torn value show: a whole one starts with "proc" and is over 300 bytes.
std::string shared_value(int proc, int j) {
  return "proc" + std::to_string(proc) + "-" + std::to_string(j) + std::string(300, 'x');
}

}  // namespace

TEST_F(NvramProcs, ConcurrentWritersLoseNothing) {
  constexpr int kProcs = 8, kEach = 150, kShared = 5;
  nvram_set("before", "fork");  // children inherit an open store
  std::vector<int> status = run_together(kProcs, [](int i) {
    for (int j = 0; j < kEach; j++) {
      // Unique per process and step, since kEach is below 1000: process 3 at step 42 stores "3042"
      // under p3_k42.
      std::string v = std::to_string(i * 1000 + j);
      if (nvram_nset(v.c_str(), "p%d_k%d", i, j) != 0) return 1;
      if (nvram_nset(shared_value(i, j).c_str(), "shared%d", j % kShared) != 0) return 2;
      // A reader sees either an old or a new value, never part of one.
      std::string got = nvram_nget("shared%d", (j + 1) % kShared);
      // Empty is allowed because the key may not have been written yet. The exit codes tell the
      // failures apart: 1 and 2 for refused writes, 3 for a torn read.
      if (!got.empty() && (got.size() < 300 || got.compare(0, 4, "proc") != 0)) return 3;
    }
    return 0;
  });
  EXPECT_EQ(status, std::vector<int>(kProcs, 0));

  for (int i = 0; i < kProcs; i++)
    for (int j = 0; j < kEach; j++)
      ASSERT_EQ(nvram_ngeti("p%d_k%d", i, j), i * 1000 + j) << i << " " << j;
  // Which writer comes last on a shared key depends on scheduling, so any value that some process
  // wrote is accepted.
  std::set<std::string> written;
  for (int i = 0; i < kProcs; i++)
    for (int j = 0; j < kEach; j++) written.insert(shared_value(i, j));
  for (int s = 0; s < kShared; s++) EXPECT_EQ(written.count(nvram_nget("shared%d", s)), 1u) << s;
  // 8 * 150 own keys, 5 shared ones and "before": 1206 entries.
  EXPECT_EQ(all().size(), size_t(kProcs * kEach + kShared + 1));
  EXPECT_STREQ(nvram_safe_get("before"), "fork");
}

TEST_F(NvramProcs, FirstUsersAfterBootLoadTheImageOnce) {
  for (int k = 0; k < 50; k++) nvram_nset("flash", "saved%d", k);
  ASSERT_EQ(nvram_commit(), 0);
  reboot();

  constexpr int kProcs = 8;
  // Each starts with a write: a second load would wipe the others' keys.
  std::vector<int> status = run_together(kProcs, [](int i) {
    if (nvram_nset("mine", "proc%d", i) != 0) return 1;
    for (int k = 0; k < 50; k++)
      if (!nvram_match(("saved" + std::to_string(k)).c_str(), "flash")) return 2;
    return 0;
  });
  EXPECT_EQ(status, std::vector<int>(kProcs, 0));
  for (int i = 0; i < kProcs; i++) EXPECT_STREQ(nvram_nget("proc%d", i), "mine") << i;
  EXPECT_EQ(all().size(), size_t(50 + kProcs));
}

TEST_F(NvramProcs, ReadersSeeOtherProcessesChanges) {
  nvram_set("k", "1");
  const char *before = nvram_get("k");
  ASSERT_STREQ(before, "1");
  // The child changes only its own copy of the memory, so the parent can learn of the change only
  // through the store.
  auto in_child = [](const std::function<void()> &f) {
    pid_t pid = fork();
    if (pid == 0) {
      f();
      _exit(0);
    }
    return wait_child(pid);
  };
  ASSERT_EQ(in_child([] { nvram_set("k", "2"); }), 0);
  EXPECT_STREQ(nvram_get("k"), "2");
  // The text handed out earlier stays as it was, although the key has a new value.
  EXPECT_STREQ(before, "1");
  ASSERT_EQ(in_child([] { nvram_unset("k"); }), 0);
  EXPECT_EQ(nvram_get("k"), nullptr);
  ASSERT_EQ(in_child([] { nvram_set("k", "3"); }), 0);
  EXPECT_TRUE(nvram_match("k", "3"));
}
