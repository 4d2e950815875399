// File sharing: the users and shares from the settings (hostile names
// refused), the NT hash of the SMB password file, the samba3 and ftpsrv
// starts in sandbox roots with the real service binary, and every
// generated smb.conf and proftpd.conf read by Debian's testparm and
// proftpd -t.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "daemons/file_sharing.h"
#include "platform/sharetools.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::has_line;
using testsupport::Sandbox;

const char *kUsers =
    "alice>1>pw a\n"
    "bob>2>pw:b>\n"
    "carol>3>x\n"
    "eve:0:0>1>p\n"
    "../root>2>p\n"
    "mallory\n"
    "nl>1>a\tb\n";
const char *kShares =
    "/mnt/sda1>/music>Music>rw>0>alice,bob\n"
    "/mnt/sda1>>Public>ro>1>\n"
    "/mnt/sda2>>>rw>1>carol\n"
    "/mnt/sda1>../../etc>Etc>rw>1>\n"
    "/mnt/sda1>x>a/b>rw>1>\n"
    "/mnt/sda1>x>[global]>rw>1>\n"
    "/mnt/sda1>x>ok>rw>1>bob,../x\n";

// testparm's verdict: "" when it loads the file without an error or an
// ignored line, else what it said.
std::string testparm(const std::string &path) {
  RunResult which = testsupport::run_shell("command -v testparm");
  if (which.status != 0) return "skip";
  RunResult r = testsupport::run_program({"testparm", "-s", path}, {}, 30);
  if (r.status != 0 || r.err.find("Ignoring") != std::string::npos ||
      r.err.find("Invalid") != std::string::npos || r.err.find("Error") != std::string::npos)
    return r.err;
  return "";
}

// proftpd -t on a copy of the file whose /tmp/proftpd paths point into the
// sandbox; extra lines (module loads Debian's build needs) go first.
std::string proftpd_check(const Sandbox &sb, const std::string &extra = "") {
  if (testsupport::run_shell("command -v proftpd").status != 0) return "skip";
  std::string text = sb.read("/tmp/proftpd/etc/proftpd.conf").value_or("");
  std::string fixed;
  const std::string from = "/tmp/proftpd/";
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, from.size(), from) == 0) {
      fixed += sb.path(from);
      i += from.size();
    } else {
      fixed += text[i++];
    }
  }
  sb.write("/check.conf", extra + fixed);
  RunResult r = testsupport::run_program({"proftpd", "-t", "-c", sb.path("/check.conf")}, {}, 30);
  return r.status == 0 ? "" : r.out + r.err;
}

}  // namespace

TEST(ShareTools, NtHashAndNames) {
  EXPECT_EQ(nt_password_hash(""), "31D6CFE0D16AE931B73C59D7E0C089C0");
  EXPECT_EQ(nt_password_hash("password"), "8846F7EAEE8FB117AD06BDD830B7586C");
  // 57 characters: the padding spills into a second block.
  EXPECT_EQ(nt_password_hash("123456789012345678901234567890123456789012345678901234567").size(), 32u);

  auto users = parse_share_users(kUsers);
  std::vector<std::string> names;
  for (const auto &u : users) names.push_back(u.name + "/" + std::to_string(u.type) + "/" + u.password);
  EXPECT_EQ(names, (std::vector<std::string>{"alice/1/pw a", "bob/2/pw:b>", "carol/3/x"}));
  auto shares = parse_shares(kShares);
  std::vector<std::string> labels;
  for (const auto &s : shares) labels.push_back(s.label + "=" + share_path(s));
  EXPECT_EQ(labels, (std::vector<std::string>{"Music=/mnt/sda1/music", "Public=/mnt/sda1", "=/mnt/sda2"}));
  for (const char *bad : {"", "-x", ".x", "a:b", "a/b", "a b", "a\nb"})
    EXPECT_FALSE(is_share_user_name(bad)) << bad;
  for (const char *bad : {"", ".", "..", "a/b", "a\"b", "[x]", "a\\b", "a\nb", "global", " GLOBAL", "Homes",
                          "printers", "x "})
    EXPECT_FALSE(is_share_label(bad)) << bad;
  for (const char *good : {"Music", "my global files", "Home"}) EXPECT_TRUE(is_share_label(good)) << good;
}

TEST(Samba3, FilesDaemonsAndReload) {
  Sandbox sb("virtual");
  sb.set({{"samba3_enable", "1"},
          {"samba3_users", kUsers},
          {"samba3_shares", kShares},
          {"router_name", "router"},
          {"samba3_workgrp", "WORKGROUP"},
          {"samba3_srvstr", "Router"},
          {"samba3_guest", "Bad User"},
          {"samba3_min_proto", "SMB2"},
          {"samba3_max_proto", "SMB3"}});
  RunResult r = sb.service({"samba3", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string conf = sb.read("/tmp/smb.conf").value_or("");
  // Music: alice is its only SMB user (bob shares by FTP only).
  EXPECT_NE(conf.find("[Music]\ncomment = \"Music\"\npath = \"/mnt/sda1/music\"\nread only = no\n"
                      "guest ok = no\nvalid users = alice\nforce user = root\n"),
            std::string::npos)
      << conf;
  EXPECT_NE(conf.find("[Public]\ncomment = \"Public\"\npath = \"/mnt/sda1\"\nread only = yes\n"
                      "guest ok = yes\nforce user = root\n"),
            std::string::npos)
      << conf;
  for (const char *absent : {"[Etc]", "[ok]", "[[global]]", "printing = none", "/etc\""})
    EXPECT_EQ(conf.find(absent), std::string::npos) << absent;
  EXPECT_TRUE(has_line(conf, "netbios name = router"));
  std::string verdict = testparm(sb.path("/tmp/smb.conf"));
  EXPECT_TRUE(verdict.empty() || verdict == "skip") << verdict;

  // Accounts: alice and carol (SMB users), never the forged ones.
  std::string passwd = sb.read("/tmp/etc/passwd").value_or("");
  EXPECT_TRUE(has_line(passwd, "alice:*:1000:1000:alice:/var:/bin/false")) << passwd;
  EXPECT_TRUE(has_line(passwd, "carol:*:1001:1000:carol:/var:/bin/false")) << passwd;
  EXPECT_EQ(passwd.find("eve"), std::string::npos);
  EXPECT_EQ(testsupport::file_mode(sb.path("/var/samba/smbpasswd")), "600");
  std::string smbpw = sb.read("/var/samba/smbpasswd").value_or("");
  EXPECT_TRUE(has_line(smbpw, "alice:1000:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:" + nt_password_hash("pw a") +
                                  ":[U          ]:LCT-00000000:"))
      << smbpw;
  EXPECT_EQ(smbpw.find("pw a"), std::string::npos);
  EXPECT_TRUE(sb.journal_starting("run smbpasswd").empty());
  EXPECT_EQ(sb.get("txworkq"), "1");
  EXPECT_TRUE(sb.journaled("daemon smbd -D -s /tmp/smb.conf"));
  EXPECT_TRUE(sb.journaled("daemon nmbd -D -s /tmp/smb.conf"));

  // A second start reloads the running daemons.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"samba3", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
  EXPECT_TRUE(sb.journaled("log smbd 'config reloaded'"));
  EXPECT_TRUE(sb.journaled("log nmbd 'config reloaded'"));

  // The administrator's own file is taken as it stands.
  sb.set({{"samba3_advanced", "1"}, {"samba3_conf", "[global]\nworkgroup = MINE\n"}});
  ASSERT_EQ(sb.service({"samba3", "start"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/smb.conf"), "[global]\nworkgroup = MINE\n");

  // Disabled: txworkq goes, the daemons stop.
  sb.set("samba3_enable", "0");
  ASSERT_EQ(sb.service({"samba3", "start"}).status, 0);
  EXPECT_EQ(sb.get("txworkq"), "");
  EXPECT_TRUE(sb.procs().empty());
}

TEST(Ftpsrv, UsersSharesAnonymousAndRadius) {
  Sandbox sb("virtual");
  sb.set({{"proftpd_enable", "1"},
          {"proftpd_port", "21"},
          {"lan_ipaddr", "192.168.1.1"},
          {"samba3_users", kUsers},
          {"samba3_shares", kShares},
          {"proftpd_anon", "1"},
          {"proftpd_anon_dir", "/mnt/sda1"}});
  RunResult r = sb.service({"ftpsrv", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string conf = sb.read("/tmp/proftpd/etc/proftpd.conf").value_or("");
  EXPECT_NE(conf.find("<Directory      \"~/Music\">\n  <Limit WRITE>\n    AllowAll\n  </Limit>\n</Directory>\n"),
            std::string::npos)
      << conf;
  EXPECT_EQ(conf.find("~/Public"), std::string::npos);  // no FTP user
  EXPECT_TRUE(has_line(conf, "AuthUserFile    /tmp/proftpd/etc/passwd"));
  EXPECT_NE(conf.find("<Anonymous      \"/mnt/sda1\">\nUser           ftp\nGroup          nobody\n"), std::string::npos);
  std::string passwd = sb.read("/tmp/proftpd/etc/passwd").value_or("");
  auto lines = testsupport::lines_of(passwd);
  ASSERT_EQ(lines.size(), 3u) << passwd;
  EXPECT_EQ(lines[0].rfind("bob:$1$", 0), 0u);
  EXPECT_EQ(lines[1].rfind("carol:$1$", 0), 0u);
  EXPECT_EQ(lines[2], "ftp:x:99:99:Ftp Anon,,,:/tmp/root:/bin/sh");  // never uid 0
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/proftpd/etc/passwd")), "660");
  // bob's share directory is a bind mount of the share; alice is no FTP user.
  EXPECT_EQ(sb.journal_starting("mount "),
            (std::vector<std::string>{"mount none /mnt/sda1/music /tmp/proftpd/users/bob/Music"}));
  EXPECT_TRUE(sb.exists("/tmp/proftpd/users/carol"));
  EXPECT_FALSE(sb.exists("/tmp/proftpd/users/alice"));
  EXPECT_TRUE(sb.journaled("run proftpd"));
  EXPECT_TRUE(sb.journaled("log proftpd 'server successfully started'"));
  std::string verdict = proftpd_check(sb);
  EXPECT_TRUE(verdict.empty() || verdict == "skip") << verdict << conf;

  // RADIUS: no user file line; bad RADIUS settings keep the user file.
  sb.set({{"proftpd_rad", "1"},
          {"proftpd_authserverip", "192.168.1.5"},
          {"proftpd_authserverport", "1812"},
          {"proftpd_acctserverport", "1813"},
          {"proftpd_sharedkey", "s3cret"},
          {"proftpd_anon_dir", "/mnt/../etc"}});
  ASSERT_EQ(sb.service({"ftpsrv", "start"}).status, 0);
  conf = sb.read("/tmp/proftpd/etc/proftpd.conf").value_or("");
  EXPECT_EQ(conf.find("AuthUserFile"), std::string::npos);
  EXPECT_TRUE(has_line(conf, "RadiusAuthServer 192.168.1.5:1812 s3cret 5")) << conf;
  EXPECT_EQ(conf.find("<Anonymous"), std::string::npos);
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/proftpd/etc/proftpd.conf")), "600");
  verdict = proftpd_check(sb, "LoadModule mod_radius.c\n");
  EXPECT_TRUE(verdict.empty() || verdict == "skip") << verdict << conf;
  sb.set("proftpd_sharedkey", "two words");
  ASSERT_EQ(sb.service({"ftpsrv", "start"}).status, 0);
  conf = sb.read("/tmp/proftpd/etc/proftpd.conf").value_or("");
  EXPECT_TRUE(has_line(conf, "AuthUserFile    /tmp/proftpd/etc/passwd"));
  EXPECT_EQ(conf.find("Radius"), std::string::npos);

  // A server that does not start is not reported as started.
  sb.set_fail({"proftpd"});
  sb.clear_journal();
  ASSERT_EQ(sb.service({"ftpsrv", "start"}).status, 0);
  EXPECT_TRUE(sb.journaled("log proftpd 'server could not be started'"));
  EXPECT_FALSE(sb.journaled("log proftpd 'server successfully started'"));
}
