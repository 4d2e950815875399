// The administrator's scripts and the account files: the runner with the
// real /bin/sh in temporary directories, the script operations through the
// real binary in a sandbox root, and the account files checked by pwck.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "boot_fixture.h"
#include "tests/support/netns.h"
#include "init/scripts.h"
#include "platform/crypt_md5.h"
#include "tests/support/sandbox.h"

using namespace boottest;
using testsupport::run_program;
using testsupport::slurp;

namespace {

// A script that appends its name and arguments to the file "ran" beside it.
std::string marker_script(const std::string &dir) {
  return "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + dir + "/ran\necho noise\n";
}

void put(const std::string &path, const std::string &text, mode_t mode) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
  chmod(path.c_str(), mode);
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/scripts_test.XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { run_program({"rm", "-rf", path}); }
};

// The sandbox's script directory dir, made with mode 0755.
void script_dir(const BootSandbox &sb, const std::string &dir) {
  sb.write(dir + "/.keep", "");
  chmod(sb.path(dir).c_str(), 0755);
}

}  // namespace

TEST(Scripts, NamePatterns) {
  struct Case {
    const char *name, *pattern;
    bool match, exec;
  } cases[] = {
      {"S10web", "S**", true, true},   {"S5x", "S**", false, false},
      {"S100", "S**", false, false},   {"Sxyz", "S**", false, false},
      {"S10", "S**", false, false},    {"SS1x", "S**", true, true},
      {"K20net", "K**", true, true},   {"K20net", "S**", false, false},
      {"a.startup", ".startup", true, false}, {".startup", ".startup", true, false},
      {"a.startup.bak", ".startup", false, false}, {"b.wanup", ".startup", false, false},
  };
  for (const auto &c : cases) {
    bool exec = true;
    EXPECT_EQ(script_name_matches(c.name, c.pattern, &exec), c.match) << c.name << " " << c.pattern;
    EXPECT_EQ(exec, c.exec) << c.name << " " << c.pattern;
  }
}

// Real scripts, run by the runner in this process (real mode, a temporary
// directory): name order, the execute-bit rule of the start pattern, the
// name endings without it.
TEST(Scripts, RunnerRunsTheRealScriptsInOrder) {
  TempDir d;
  std::string s = marker_script(d.path);
  for (const char *n : {"S20b", "S10a", "S5x", "S100", "Sxyz", "K10stop"}) put(d.path + "/" + n, s, 0755);
  put(d.path + "/S15off", s, 0644);  // start pattern: not executable, not run
  put(d.path + "/b.startup", s, 0755);
  put(d.path + "/a.startup", s, 0644);  // started without the check: sh refuses it
  put(d.path + "/c.startup.txt", s, 0755);

  run_scripts_in_dir(d.path.c_str(), "S**");
  EXPECT_EQ(slurp(d.path + "/ran").value_or(""), "S10a \nS20b \n");
  unlink((d.path + "/ran").c_str());
  run_scripts_in_dir(d.path.c_str(), ".startup");
  EXPECT_EQ(slurp(d.path + "/ran").value_or(""), "b.startup \n");
  unlink((d.path + "/ran").c_str());
  run_scripts_in_dir((d.path + "/missing").c_str(), "S**");  // nothing, no crash
  EXPECT_FALSE(slurp(d.path + "/ran"));
}

// The file written from a setting is a script /bin/sh runs as the text says.
TEST(Scripts, ScriptTextFromASetting) {
  struct Case {
    std::string value, text;
  } cases[] = {
      {"echo one\r\necho two\r\n", "#!/bin/sh\necho one\necho two\n"},
      {"#!/bin/sh -e\r\necho \"$1\"", "#!/bin/sh -e\necho \"$1\""},
      {"#!", "#!/bin/sh\n#!"},  // too short to be a first line
      {"", "#!/bin/sh\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(script_text(c.value), c.text) << c.value;

  BootSandbox sb;
  sb.set("rc_usb", "#!/bin/sh\r\necho \"got $1 $2\"\r\n");
  sb.set({{"usb_reason", "add"}, {"usb_dev", "sda1"}});
  sb.start("run_rc_usb");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/.rc_usb")), "700");
  auto r = run_program({sb.path("/tmp/.rc_usb"), "add", "sda1"});
  EXPECT_EQ(r.out, "got add sda1\n") << r.err;
  EXPECT_TRUE(sb.journaled("run /tmp/.rc_usb add sda1"));
  EXPECT_EQ(sb.get("usb_reason"), "");
  EXPECT_EQ(sb.get("usb_dev"), "");
}

TEST(Scripts, UsbScriptClearsTheEventWithoutAScript) {
  BootSandbox sb;
  sb.set({{"usb_reason", "remove"}, {"usb_dev", "sdb"}});
  sb.start("run_rc_usb");
  EXPECT_EQ(sb.get("usb_reason"), "");
  EXPECT_EQ(sb.get("usb_dev"), "");
  EXPECT_TRUE(sb.journal_with("run").empty());
}

TEST(Scripts, StartupScriptsAndTheEndOfBoot) {
  BootSandbox sb;
  for (const char *d : {"/jffs/etc/config", "/tmp/etc/config", "/opt/etc/init.d"}) script_dir(sb, d);
  sb.write("/jffs/etc/config/b.startup", "x");
  sb.write("/jffs/etc/config/a.wanup", "x");
  sb.write("/tmp/etc/config/a.startup", "x");
  sb.write("/opt/etc/init.d/S10web", "x");
  chmod(sb.path("/opt/etc/init.d/S10web").c_str(), 0755);
  sb.write("/opt/etc/init.d/S20off", "x");  // not executable
  sb.write("/opt/etc/init.d/S5x", "x");
  chmod(sb.path("/opt/etc/init.d/S5x").c_str(), 0755);
  sb.write("/jffs/etc/init.d/rcS", "x");
  sb.set({{"rc_startup", "echo up"}, {"rc_custom", "echo custom\r\n"}});

  sb.start("modules_wait");
  EXPECT_EQ(sb.journal_with("run"),
            (Lines{"run /jffs/etc/init.d/rcS", "run /jffs/etc/config/b.startup",
                   "run /tmp/etc/config/a.startup", "run /tmp/.rc_startup",
                   "run /opt/etc/init.d/S10web"}));
  EXPECT_EQ(sb.read("/tmp/.rc_startup").value_or(""), "#!/bin/sh\necho up");
  EXPECT_EQ(sb.read("/tmp/.rc_custom").value_or(""), "echo custom\r\n");  // kept, not run
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/.rc_custom")), "700");

  sb.clear_journal();
  sb.start("wanup");
  EXPECT_EQ(sb.journal_with("run"), (Lines{"run /jffs/etc/config/a.wanup"}));

  // An emptied setting leaves no old script behind to run.
  sb.set("rc_startup", "");
  sb.clear_journal();
  sb.start("run_rc_startup");
  EXPECT_FALSE(sb.exists("/tmp/.rc_startup"));
  EXPECT_EQ(sb.journal_with("run"), (Lines{"run /opt/etc/init.d/S10web"}));
}

TEST(Scripts, ShutdownScripts) {
  BootSandbox sb("router");  // a board with a boot LED
  for (const char *d : {"/etc/config", "/sd/etc/config"}) script_dir(sb, d);
  for (const char *f : {"/etc/config/K10net", "/sd/etc/config/K05disk", "/etc/config/S10web"}) {
    sb.write(f, "x");
    chmod(sb.path(f).c_str(), 0755);
  }
  sb.set("rc_shutdown", "#!/bin/ash\nsync");
  sb.start("run_rc_shutdown");
  EXPECT_TRUE(in_order(sb.journal(), {"led 1 0", "run /etc/config/K10net",
                                      "run /sd/etc/config/K05disk", "run /tmp/.rc_shutdown"}));
  EXPECT_EQ(sb.journal_with("run").size(), 3u);
  EXPECT_EQ(sb.read("/tmp/.rc_shutdown").value_or(""), "#!/bin/ash\nsync");
}

// The real binary in real mode, in private mount and network namespaces
// over a fresh /tmp and /opt: the setting's script and the executable
// start script run through the real /bin/sh, the start script's output
// hidden.
TEST(Scripts, RealStartupScriptsInNamespaces) {
  std::string why = testsupport::rerun_unavailable({"-n"});
  if (!why.empty()) GTEST_SKIP() << why;
  if (run_program({"test", "-d", "/opt"}).status != 0) GTEST_SKIP() << "no /opt to mount over";
  std::string line =
      "set -e; mount -t tmpfs tmpfs /tmp; mount -t tmpfs tmpfs /opt; "
      "if [ -e /dev/log ]; then : > /tmp/nolog; mount --bind /tmp/nolog /dev/log; fi; "
      "mkdir -p /opt/etc/init.d; "
      "printf '#!/bin/sh\\necho \"$(basename $0) $*\" >> /tmp/ran\\necho noise\\n' > "
      "/opt/etc/init.d/S10web; "
      "chmod 755 /opt/etc/init.d/S10web; cp /opt/etc/init.d/S10web /opt/etc/init.d/S20off; "
      "chmod 644 /opt/etc/init.d/S20off; "
      "export NVRAM_FLASH_IMAGE=/tmp/flash.img; " NVRAM_BIN
      " set 'rc_startup=echo \"startup $0\" >> /tmp/ran'; " SERVICE_BIN
      " run_rc_startup start; cat /tmp/ran; stat -c %a /tmp/.rc_startup";
  auto r = testsupport::run_in_namespaces(
      {"-n"}, line, {{"SERVICE_ROOT", std::nullopt}, {"SERVICE_DEBUG", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "startup /tmp/.rc_startup\nS10web \n700\n") << r.err;
}

// Scripts run as root: nothing runs from a directory anyone may write to.
TEST(Scripts, NotRunFromAWorldWritableDirectory) {
  BootSandbox sb;
  script_dir(sb, "/mmc/etc/config");
  sb.write("/mmc/etc/config/a.startup", "x");
  for (mode_t mode : {0777, 01777}) {
    chmod(sb.path("/mmc/etc/config").c_str(), mode);
    sb.clear_journal();
    sb.start("modules");
    EXPECT_TRUE(sb.journal_with("run").empty()) << std::oct << mode;
    EXPECT_EQ(sb.journal_with("log scripts").size(), 1u) << std::oct << mode;
  }
  chmod(sb.path("/mmc/etc/config").c_str(), 0775);
  sb.clear_journal();
  sb.start("modules");
  EXPECT_EQ(sb.journal_with("run"), (Lines{"run /mmc/etc/config/a.startup"}));
}

// ---- Accounts ----

namespace {

constexpr const char kHash[] = "$1$Tq4bWn8e$Gu5Ny2Zo8Qe3Ba6Wk9Mr4t";

std::string passwd_with(const std::string &hash) {
  return "root:" + hash + ":0:0:Root User,,,:/tmp/root:/bin/sh\nreboot:" + hash +
         ":0:0:Root User,,,:/tmp/root:/sbin/reboot\nnobody:x:99:99:Nobody:/:/bin/false\n";
}

}  // namespace

TEST(Accounts, PasswdFileExactAndInjectionProof) {
  struct Case {
    std::string value, field;
  } cases[] = {
      {kHash, kHash},
      {"", "!"},  // never a password-less root
      {"plain-password", "!"},
      {"$1$salt$", "!"},
      {std::string(kHash) + "\nevil::0:0::/:/bin/sh", "!"},
      {"$1$a:0:0::/:/bin/sh\nx$y", "!"},
      {"x::0:0:", "!"},
  };
  for (const auto &c : cases) {
    ConfFile f = build_passwd(c.value);
    EXPECT_EQ(f.text, passwd_with(c.field)) << c.value;
    EXPECT_EQ(f.left_out.size(), c.field == "!" ? 1u : 0u) << c.value;
    for (const auto &l : f.left_out)  // never the value itself: it may be a password in clear
      EXPECT_TRUE(c.value.empty() || l.find(c.value.substr(0, 5)) == std::string::npos) << l;
  }
  EXPECT_EQ(build_group().text, "root:x:0:\nnobody:x:99:\n");
}

TEST(Accounts, PwckFindsNothingWrong) {
  if (run_program({"sh", "-c", "command -v pwck"}).status != 0) GTEST_SKIP() << "no pwck";
  TempDir d;
  for (const std::string &v : {std::string(kHash), std::string("bad\nx::0:0::/:/bin/sh")}) {
    put(d.path + "/passwd", build_passwd(v).text, 0644);
    put(d.path + "/shadow", "", 0600);
    auto r = run_program({"pwck", "-r", d.path + "/passwd", d.path + "/shadow"});
    std::string all = r.out + r.err;
    for (const char *bad : {"invalid", "duplicate", "delete line"})
      EXPECT_EQ(all.find(bad), std::string::npos) << bad << " in:\n" << all;
  }
}

TEST(Accounts, MkfilesWritesTheFilesAndDirectories) {
  BootSandbox sb;
  sb.set({{"http_passwd", kHash}, {"wan_dns", "198.51.100.1"}, {"unblock", "1"}});
  chmod(sb.path("/tmp").c_str(), 0777);
  sb.start("mkfiles");
  EXPECT_EQ(sb.read("/tmp/etc/passwd").value_or(""), passwd_with(kHash));
  EXPECT_EQ(sb.read("/tmp/etc/group").value_or(""), "root:x:0:\nnobody:x:99:\n");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp")), "1777");  // sticky
  for (const char *d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc", "/var/spool/cron/crontabs",
                        "/var/lock/subsys"})
    EXPECT_EQ(testsupport::file_mode(sb.path(d)), "700") << d;
  for (const char *d : {"/var/lib/misc", "/var/tmp", "/var/log"}) EXPECT_TRUE(sb.exists(d)) << d;
  EXPECT_TRUE(in_order(sb.journal(), {"run touch /var/spool/cron/crontabs/root",
                                      "run touch /var/log/messages"}));
  EXPECT_NE(sb.read("/tmp/resolv.dnsmasq").value_or("").find("nameserver 198.51.100.1"),
            std::string::npos);
  EXPECT_EQ(sb.get("unblock"), "");

  // An account file that cannot be written (a directory in its place):
  // reported, and the rest is skipped.
  BootSandbox bad;
  bad.write("/tmp/etc/passwd/x", "");
  auto r = bad.service({"mkfiles", "start"});
  EXPECT_NE(r.err.find("/tmp/etc/passwd"), std::string::npos) << r.err;
  EXPECT_FALSE(bad.exists("/tmp/etc/group"));
  EXPECT_FALSE(bad.exists("/var/spool"));
}

TEST(Accounts, SetUserPassword) {
  BootSandbox sb;
  // Factory credentials: telnet is held back until they are changed.
  sb.set({{"http_username", ROUTER_ADMIN_USER_HASH}, {"http_passwd", ROUTER_ADMIN_PASSWD_HASH},
          {"telnetd_enable", "1"}});
  auto run = [&](std::vector<std::string> args, const std::string &input) {
    args.insert(args.begin(), {SERVICE_BIN, "setuserpasswd", "main"});
    return run_program(args, sb.env(), 60, input);
  };
  const std::string usage = "usage: setuserpasswd [username] [password]\n";
  struct Bad {
    std::vector<std::string> args;
    std::string input;
    bool usage;
  } bad[] = {
      {{}, "", true},
      {{"admin"}, "pw\n", true},
      {{"admin", "plaintext"}, "", false},  // never on a command line
      {{"admin", "-"}, "", false},           // no password
      {{"admin", "-"}, "\n", false},
      {{"", "-"}, "pw\n", false},
  };
  for (const auto &b : bad) {
    auto r = run(b.args, b.input);
    EXPECT_EQ(r.status, 22) << testing::PrintToString(b.args);
    if (b.usage) {
      EXPECT_EQ(r.err, usage);
    }
    EXPECT_EQ(sb.get("http_passwd"), ROUTER_ADMIN_PASSWD_HASH);
  }
  EXPECT_TRUE(sb.journal_with("daemon telnetd").empty());

  auto r = run({"operator", "s3cret pass"}, "");
  EXPECT_EQ(r.status, 22);
  r = run({"operator", "-"}, "s3cret pass\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  wait_orphans();
  std::string user = sb.get("http_username"), pass = sb.get("http_passwd");
  ASSERT_EQ(pass.size(), 34u) << pass;
  ASSERT_EQ(user.size(), 34u) << user;
  EXPECT_EQ(md5_crypt("s3cret pass", pass.substr(3, 8)), pass);
  EXPECT_EQ(md5_crypt("operator", user.substr(3, 8)), user);
  EXPECT_EQ(sb.read("/tmp/etc/passwd").value_or(""), passwd_with(pass));
  EXPECT_EQ(sb.get("unblock"), "");  // taken by the mkfiles start it ran
  EXPECT_EQ(sb.journal_with("daemon telnetd").size(), 1u);
}
