// The flash file system service in a sandbox root: /jffs is a plain
// directory there, the flash commands are journaled, and the sandbox mount
// table shows what is mounted (a listed device fails to mount as an
// unreadable partition, a target listed in .sandbox/busy is in use).
#include <string>
#include <utility>
#include <vector>

#include "boot_fixture.h"

using namespace boottest;

namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

const char kMtd[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00040000 00010000 \"cfe\"\n"
    "mtd4: 00100000 00010000 \"jffs2\"\n";

// A router board with partition 4 named "jffs2" (and more lines of /proc/mtd).
struct FlashSandbox : BootSandbox {
  explicit FlashSandbox(const std::string &mtd = kMtd) : BootSandbox("router") {
    write("/proc/mtd", mtd);
  }
  Lines flash_lines() const {
    Lines out;
    for (const auto &l : journal())
      if (l.rfind("mount jffs2", 0) == 0 || l.rfind("umount", 0) == 0 ||
          l.rfind("host run mtd", 0) == 0 || l.rfind("host run flash_erase", 0) == 0 ||
          l.rfind("insmod", 0) == 0 || l.rfind("rmmod", 0) == 0)
        out.push_back(l);
    return out;
  }
};

const Lines kModules = {"insmod crc32",           "insmod lzma_compress", "insmod lzma_decompress",
                        "insmod lzo_compress",    "insmod lzo_decompress", "insmod jffs2"};

Lines with_modules(Lines before, const Lines &after) {
  Lines out = std::move(before);
  out.insert(out.end(), kModules.begin(), kModules.end());
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

}  // namespace

TEST(Jffs2, StartMountsErasesOnRequestAndRecoversAnUnreadablePartition) {
  const std::string mount = "mount jffs2 /dev/mtdblock/4 /jffs";
  const Lines erase = {"host run mtd erase jffs2", "host run flash_erase /dev/mtd4 0 0"};
  struct Case {
    const char *name;
    KV settings;
    bool unreadable;
    Lines flash;
    const char *mounted, *clean_after;
  };
  const Case cases[] = {
      {"disabled: detached, nothing loaded", {{"enable_jffs2", "0"}}, false,
       {"umount -l /jffs"}, "0", ""},
      {"mounted", {{"enable_jffs2", "1"}}, false,
       with_modules({}, {"host run mtd unlock jffs2", mount}), "1", ""},
      {"erase requested, though mountable", {{"enable_jffs2", "1"}, {"clean_jffs2", "1"}}, false,
       with_modules({"umount /jffs"}, {erase[0], erase[1], mount}), "1", "0"},
      // Unreadable: erased once and mounted empty; when that fails too,
      // no third try.
      {"unreadable", {{"enable_jffs2", "1"}}, true,
       with_modules(with_modules({}, {"host run mtd unlock jffs2", mount, "umount /jffs"}),
                    {erase[0], erase[1], mount}),
       "0", "0"},
  };
  for (const Case &c : cases) {
    FlashSandbox sb;
    SCOPED_TRACE(c.name);
    sb.set(c.settings);
    if (c.unreadable) sb.set_fail({"/dev/mtdblock/4"});
    sb.start("jffs2");
    EXPECT_EQ(sb.flash_lines(), c.flash);
    EXPECT_EQ(sb.get("jffs_mounted"), c.mounted);
    EXPECT_EQ(sb.get("clean_jffs2"), c.clean_after);
    if (!c.settings.empty() && c.clean_after == std::string("0")) {
      ASSERT_EQ(testsupport::run_program({"rm", "-rf", sb.path("/tmp/nvram")}).status, 0);
      EXPECT_EQ(sb.get("clean_jffs2"), "0") << "committed before erasing";
    }
  }
}

// The partition named "ostrum" comes first; without either name nothing is
// mounted or erased.
TEST(Jffs2, PartitionByName) {
  FlashSandbox both(std::string(kMtd) + "mtd6: 00100000 00010000 \"ostrum\"\n");
  both.set(KV{{"enable_jffs2", "1"}, {"clean_jffs2", "1"}});
  both.start("jffs2");
  EXPECT_TRUE(both.journaled("host run mtd erase ostrum"));
  EXPECT_TRUE(both.journaled("host run flash_erase /dev/mtd6 0 0"));
  EXPECT_TRUE(both.journaled("mount jffs2 /dev/mtdblock/6 /jffs"));

  FlashSandbox none("mtd0: 00040000 00010000 \"cfe\"\n");
  none.set(KV{{"enable_jffs2", "1"}, {"clean_jffs2", "1"}});
  none.start("jffs2");
  EXPECT_EQ(none.flash_lines(), Lines{});
  EXPECT_EQ(none.get("jffs_mounted"), "0");
}

// A file system that is mounted or in use is never erased: a second start
// keeps it, an erase request waits until it is no longer in use.
TEST(Jffs2, BusyPartitionIsNeverErased) {
  FlashSandbox sb;
  sb.set("enable_jffs2", "1");
  sb.start("jffs2");
  sb.clear_journal();
  sb.start("jffs2");
  EXPECT_EQ(sb.flash_lines(), kModules) << "neither mounted again nor erased";
  EXPECT_EQ(sb.get("jffs_mounted"), "1");

  sb.write("/.sandbox/busy", "/jffs\n");
  sb.set("clean_jffs2", "1");
  sb.clear_journal();
  sb.start("jffs2");
  EXPECT_EQ(sb.flash_lines(), Lines{"umount /jffs"});
  EXPECT_EQ(sb.get("clean_jffs2"), "1") << "the erase waits";
  EXPECT_EQ(sb.get("jffs_mounted"), "1");

  // The stop keeps a file system in use mounted, and releases it after.
  sb.clear_journal();
  sb.service({"jffs2", "stop"});
  EXPECT_EQ(sb.flash_lines(), Lines{"umount /jffs"});
  EXPECT_EQ(sb.get("jffs_mounted"), "1");
  sb.remove("/.sandbox/busy");
  sb.clear_journal();
  sb.service({"jffs2", "stop"});
  EXPECT_EQ(sb.flash_lines(), (Lines{"umount /jffs", "rmmod jffs2"}));
  EXPECT_EQ(sb.get("jffs_mounted"), "0");
}

// Scripts run from /jffs as root: the mount point is not writable by others.
TEST(Jffs2, MountPointIsNotWorldWritable) {
  FlashSandbox sb;
  ASSERT_EQ(testsupport::run_program({"mkdir", "-m", "0777", sb.path("/jffs")}).status, 0);
  sb.set("enable_jffs2", "1");
  sb.start("jffs2");
  EXPECT_EQ(sb.get("jffs_mounted"), "1");
  EXPECT_EQ(testsupport::file_mode(sb.path("/jffs")), "755");
}
