// A fresh sandbox root per test for the configuration store tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"

class NvramTest : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    char tmpl[] = "/tmp/nvram_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    setenv("SERVICE_ROOT", root.c_str(), 1);
    unsetenv("NVRAM_FLASH_IMAGE");
    nvram_reset_for_tests();
  }

  void TearDown() override {
    nvram_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    unsetenv("SERVICE_ROOT");
    unsetenv("NVRAM_FLASH_IMAGE");
  }

  // A power cycle: /tmp is empty again and every process starts afresh.
  void reboot() {
    nvram_reset_for_tests();
    std::filesystem::remove_all(root + "/tmp");
  }

  std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string journal() { return slurp(root + "/.sandbox/journal"); }

  // The store's contents as nvram_getall gives them.
  std::vector<std::string> all() {
    std::string buf(size_t(nvram_size()), '\0');
    std::vector<std::string> out;
    if (nvram_getall(buf.data(), int(buf.size())) != 0) return {"<getall failed>"};
    for (const char *p = buf.data(); *p; p += strlen(p) + 1) out.emplace_back(p);
    return out;
  }
};

// Waits for a child with a deadline; kills it when it runs over.
// The exit status, or -1 when it had to be killed or did not exit normally.
inline int wait_child(pid_t pid, int timeout_ms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
