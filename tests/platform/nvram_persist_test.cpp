// Commit, load after a reboot, damaged images, and commits killed midway.
#include <signal.h>
#include <sys/stat.h>

#include <random>

#include "platform/nvram_image.h"
#include "tests/platform/nvram_fixture.h"

using NvramPersist = NvramTest;

TEST_F(NvramPersist, CommitSurvivesRebootAndTheRestDoesNot) {
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("script", "#!/bin/sh\necho 'a=b'\n");
  nvram_set("empty", "");
  EXPECT_NE(nvram_states("lan_ipaddr"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  nvram_set("lan_ipaddr", "10.0.0.1");  // not committed
  nvram_set("later", "x");

  EXPECT_EQ(nvram_flash_image(), root + ROUTER_FLASH_IMAGE);
  struct stat st;
  ASSERT_EQ(stat(nvram_flash_image().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  reboot();
  EXPECT_EQ(all(), (std::vector<std::string>{"empty=", "lan_ipaddr=192.168.1.1",
                                             "script=#!/bin/sh\necho 'a=b'\n"}));
  // Snapshots are runtime only: the first check after a boot is a change.
  EXPECT_NE(nvram_states("lan_ipaddr"), 0);
  EXPECT_EQ(nvram_states("lan_ipaddr"), 0);
  // Loaded once per boot: a clear is not undone by the next process.
  ASSERT_EQ(nvram_clear(), 0);
  nvram_reset_for_tests();
  EXPECT_EQ(all(), std::vector<std::string>{});
  EXPECT_EQ(journal().find("damaged"), std::string::npos);
}

TEST_F(NvramPersist, NoImageStartsEmptyAndTheImagePathCanBeChosen) {
  EXPECT_EQ(all(), std::vector<std::string>{});
  EXPECT_EQ(journal().find("nvram"), std::string::npos);  // nothing to report

  setenv("NVRAM_FLASH_IMAGE", "/data/cfg.img", 1);
  nvram_set("k", "v");
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_TRUE(std::filesystem::exists(root + "/data/cfg.img"));
  EXPECT_FALSE(std::filesystem::exists(root + ROUTER_FLASH_IMAGE));
  reboot();
  EXPECT_STREQ(nvram_safe_get("k"), "v");
}

TEST_F(NvramPersist, DamagedImageIsRefusedAndReported) {
  nvram_set("a", "1");
  nvram_set("b", "2");
  ASSERT_EQ(nvram_commit(), 0);
  const std::string image = nvram_flash_image();
  const std::string good = slurp(image);
  std::string bad = good;
  bad[bad.size() / 2] ^= 0x20;
  {
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bad;
  }

  reboot();
  EXPECT_EQ(all(), std::vector<std::string>{});  // nothing half-loaded
  EXPECT_NE(journal().find("damaged (checksum mismatch)"), std::string::npos) << journal();
  EXPECT_EQ(slurp(image), bad);  // left for inspection, not rewritten

  // nvram_restore takes the same format and the same care.
  nvram_set("c", "3");
  EXPECT_NE(nvram_restore(image.c_str()), 0);
  EXPECT_NE(nvram_restore("/nonexistent"), 0);
  EXPECT_EQ(all(), std::vector<std::string>{"c=3"});
  {
    std::ofstream(root + "/saved.img", std::ios::binary | std::ios::trunc) << good;
  }
  ASSERT_EQ(nvram_restore("/saved.img"), 0);  // resolved under the root
  EXPECT_EQ(all(), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST_F(NvramPersist, AsyncCommitWritesTheImage) {
  nvram_set("async", "yes");
  ASSERT_EQ(nvram_async_commit(), 0);
  NvramPairs pairs;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string data, why;
  while (std::chrono::steady_clock::now() < deadline) {
    if (nvram_image_read_file(nvram_flash_image(), &data, &why) > 0 &&
        nvram_image_decode(data, &pairs, &why))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pairs, (NvramPairs{{"async", "yes"}}));
}

namespace {

constexpr int kKeys = 8;

std::string key_name(int k) { return "key" + std::to_string(k); }

// Large values so that most of a cycle is spent writing the image.
std::string value_for(int k, int gen) {
  std::string v = "gen" + std::to_string(gen) + " key" + std::to_string(k) + "\n";
  v.resize(64 * 1024, char('a' + (gen * 7 + k) % 26));
  return v;
}

void set_generation(int gen) {
  for (int k = 0; k < kKeys; k++) nvram_set(key_name(k).c_str(), value_for(k, gen).c_str());
  nvram_seti("gen", gen);
}

}  // namespace

TEST_F(NvramPersist, CommitKilledAtRandomMomentsLeavesAWholeImage) {
  set_generation(0);
  ASSERT_EQ(nvram_commit(), 0);
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int last = 0;
  for (int round = 0; round < 40; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int gen = last + 1;; gen++) {
        set_generation(gen);
        if (nvram_commit() != 0) _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(pid, SIGKILL);
    ASSERT_EQ(wait_child(pid), -1);  // killed, never failed on its own

    reboot();
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(journal().find("damaged"), std::string::npos) << journal();
    // Complete and equal to one committed generation, never older.
    int gen = nvram_geti("gen");
    ASSERT_GE(gen, last);
    ASSERT_EQ(all().size(), size_t(kKeys + 1));
    for (int k = 0; k < kKeys; k++)
      ASSERT_EQ(nvram_safe_get(key_name(k).c_str()), value_for(k, gen)) << key_name(k);
    last = gen;
  }
  EXPECT_GT(last, 0);  // the children did commit
}
