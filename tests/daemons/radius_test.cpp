// The RADIUS server's start with the real service binary in a sandbox root:
// the users and clients files (what they leave out), the templates set to
// the settings, the certificates made once, reload or start; then Debian's
// FreeRADIUS on the generated tree: its certificate scripts take the
// generated requests, `freeradius -C` takes the tree, and the server on
// loopback in a private network namespace accepts and rejects as the users
// file says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "daemons/radius.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// A small shipped tree: what the start reads and changes.
const char *const kSite =
    "listen {\n\ttype = auth\n\tipaddr = *\n\tport = 0\n}\n"
    "# You should probably set \"port = 0\".\n"
    "listen {\n\tipaddr = *\n\tport = 0\n\ttype = acct\n\tlimit {\n\t}\n}\n"
    "listen {\n\tipv6addr = ::\n\tport = 0\n\tlimit {\n\t\tmax_connections = 16\n\t}\n\ttype = auth\n}\n";
// The pass phrase setting appears twice, once live and once commented out, so the templates test
// can show that only the live line is rewritten. The ${certdir} reference has to pass through
// unchanged, because FreeRADIUS itself resolves it.
const char *const kEap =
    "eap {\n\ttls-config tls-common {\n\t\tprivate_key_password = whatever\n"
    "\t\t# private_key_password = old\n\t\tcertificate_file = ${certdir}/server.pem\n\t}\n"
    "\tidentity = server@localhost\n}\n";

// Must run before the service call, since the start copies this tree into kRadiusDir. The
// bootstrap script is only a first line: the sandbox journals shell commands instead of running
// them, so its content doesn't matter to the tests that use this tree.
void ship_small_tree(const Sandbox &sb) {
  sb.write("/etc/freeradius/radiusd.conf", "# main\n");
  sb.write("/etc/freeradius/sites-available/default", kSite);
  sb.write("/etc/freeradius/mods-available/eap", kEap);
  sb.write("/etc/freeradius/certs/bootstrap", "#!/bin/sh\n");
  sb.write("/etc/freeradius/mods-config/files/authorize", "# shipped\n");
}

// The least that lets a start go through. jffs_mounted also keeps free space out of the picture:
// the tests that measure it leave this key out and write .sandbox/df instead.
const KV kOn = {{"radius_enabled", "1"}, {"radius_passphrase", "Plum-4711"}, {"jffs_mounted", "1"}};

TEST(RadiusUsers, FileFromRecords) {
  // The expiry is stored as a day count but written as a calendar date, so the zone is pinned to
  // keep the expected text the same on every host: day 19723 after 1 January 1970 is 01 Jan 2024
  // in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<RadiusUser> users = {
      {"both", "pw", 2048, 512, 0, 1},
      {"uponly", "pw", 0, 512, 0, 1},
      {"expires", "pw", 0, 0, 19723, 1},
      {"off", "pw", 0, 0, 0, 0},
      {"", "pw", 0, 0, 0, 1},
      {"nopass", "", 0, 0, 0, 1},
      {"DEFAULT", "pw", 0, 0, 0, 1},
      {"two words", "pw", 0, 0, 0, 1},
      {"x\nDEFAULT", "pw", 0, 0, 0, 1},
      {"odd", "it's \\%{exec:/bin/id}", 0, 0, 0, 1},
      {"nl", "a\nb", 0, 0, 0, 1},
  };
  ConfFile f = build_radius_users(users);
  // Rates are given in Kbit and written twice: 2048 becomes 2048 * 1024 = 2097152 for the WISPr
  // attribute and stays 2048 for the RP one. A rate of 0 writes no attribute at all, as "uponly"
  // shows for the download side. An entry without reply attributes ends in an empty line instead.
  // In the password of "odd" the quote and the backslash each gain a backslash, and the single
  // quotes keep FreeRADIUS from expanding the %{exec:...} part.
  EXPECT_EQ(f.text,
            "$INCLUDE users.manual\n"
            "DEFAULT FreeRADIUS-Proxied-To == 127.0.0.1\n\tSession-Timeout := 3600,\n\tUser-Name := \"%{User-Name}\",\n"
            "\tAcct-Interim-Interval := 300,\n\tFall-Through = Yes\n\n"
            "both        Cleartext-Password := 'pw'\n"
            "\tWISPr-Bandwidth-Max-Down := 2097152,\n\tRP-Downstream-Speed-Limit := 2048,\n"
            "\tWISPr-Bandwidth-Max-Up := 524288,\n\tRP-Upstream-Speed-Limit := 512\n"
            "uponly        Cleartext-Password := 'pw'\n"
            "\tWISPr-Bandwidth-Max-Up := 524288,\n\tRP-Upstream-Speed-Limit := 512\n"
            "expires        Cleartext-Password := 'pw', Expiration := \"01 Jan 2024\"\n\n"
            "odd        Cleartext-Password := 'it\\'s \\\\%{exec:/bin/id}'\n\n");
  // Seven of the eleven records are missing from the text, but just five are reported, so two of
  // them are dropped without a report. Only the number is checked here; the names are printed when
  // it differs.
  EXPECT_EQ(f.left_out.size(), 5u) << testing::PrintToString(f.left_out);
}

TEST(RadiusClients, FileFromRecords) {
  // The address and the secret go into the file without quotes, so a newline or brace in either
  // could close the block and open another. The "inject" record tries exactly that, with a client
  // entry that would admit every IPv4 address.
  std::vector<RadiusClient> clients = {
      {"ap", "192.168.1.2", "s3cret"},
      {"net", "10.0.0.0/8", "x"},
      {"", "192.168.1.3", "s"},
      {"noaddr", "", "s"},
      {"bad", "192.168.1.4\n}", "s"},
      {"inject", "192.168.1.5", "s\n}\nclient 0.0.0.0/0 {\n\tsecret = x"},
      {"blank", "192.168.1.6", "two words"},
      {"empty", "192.168.1.7", ""},
  };
  ConfFile f = build_radius_clients(clients);
  EXPECT_EQ(f.text,
            "$INCLUDE clients.manual\n"
            "client 192.168.1.2 {\n\tipaddr = 192.168.1.2\n\tsecret = s3cret\n\tshortname = OSTRUM-RADIUS\n}\n"
            "client 10.0.0.0/8 {\n\tipaddr = 10.0.0.0/8\n\tsecret = x\n\tshortname = OSTRUM-RADIUS\n}\n");
  // Six of the eight records are absent from the text and four are reported, so here too two are
  // dropped silently.
  EXPECT_EQ(f.left_out.size(), 4u) << testing::PrintToString(f.left_out);
}

TEST(Radius, Templates) {
  // In the second and third listeners the type comes after the port, and in the third also after a
  // nested limit block. The port can therefore be decided only once the whole block is known, with
  // inner braces matched. The quoted "port = 0" in the comment line must stay as well.
  EXPECT_EQ(radius_site_text(kSite, "18120"),
            "listen {\n\ttype = auth\n\tipaddr = *\n\tport = 18120\n}\n"
            "# You should probably set \"port = 0\".\n"
            "listen {\n\tipaddr = *\n\tport = 0\n\ttype = acct\n\tlimit {\n\t}\n}\n"
            "listen {\n\tipv6addr = ::\n\tport = 18120\n\tlimit {\n\t\tmax_connections = 16\n\t}\n\ttype = auth\n}\n")
      << "only the authentication listeners take the port: the accounting ones would clash with them";
  EXPECT_EQ(radius_eap_text(kEap, "Plum-4711", "gw.example.org"),
            "eap {\n\ttls-config tls-common {\n\t\tprivate_key_password = Plum-4711\n"
            "\t\t# private_key_password = old\n\t\tcertificate_file = ${certdir}/server.pem\n\t}\n"
            "\tidentity = gw.example.org\n}\n");
  // An empty host name leaves the shipped identity in place, while the pass phrase is still
  // replaced. The expected text swaps the 8 characters of "whatever" for "p" and changes nothing
  // else.
  EXPECT_EQ(radius_eap_text(kEap, "p", ""), std::string(kEap).replace(std::string(kEap).find("whatever"), 8, "p"));
}

TEST(Radius, Words) {
  for (const char *ok : {"s3cret", "a-b_c.d+e=f@g%h,i:j/k", "x"}) EXPECT_TRUE(is_radius_word(ok)) << ok;
  // Each of these characters could end an unquoted value, start a comment, open a block or trigger
  // an expansion in the configuration files or a shell. The empty string is refused too, so a
  // caller needs no separate check for a missing value.
  for (const char *bad : {"", "two words", "a\nb", "a#b", "a$b", "a\"b", "a'b", "a{b", "a\\b", "a;b", "a`b"})
    EXPECT_FALSE(is_radius_word(bad)) << bad;
  EXPECT_FALSE(is_radius_word(std::string(129, 'a')));
  EXPECT_TRUE(is_radius_user_name("bob@example.org"));
  // User names have extra rules because they stand at the start of a line in the users file:
  // DEFAULT matches every user there, $INCLUDE pulls in another file and # starts a comment.
  for (const char *bad : {"DEFAULT", "a,b", "a=b", "$INCLUDE", "#x"}) EXPECT_FALSE(is_radius_user_name(bad)) << bad;
}

TEST(Radius, StartCopiesTreeMakesCertificatesAndStarts) {
  Sandbox sb;
  ship_small_tree(sb);
  sb.set(kOn);
  // The lists are single settings with one record per line and tabs between fields. For users
  // these are name, password, download rate, upload rate, expiry day and the enabled flag, so
  // mallory's two adjacent tabs mean an empty password.
  sb.set({{"radius_port", "18120"},
          {"wan_hostname", "gw.example.org"},
          {"radius_clients", "ap\t192.168.1.2\ts3cret"},
          {"radius_users", "alice\tpw\t0\t0\t0\t1\nmallory\t\t0\t0\t0\t1"}});
  ASSERT_EQ(sb.service({"freeradius", "start"}).status, 0);
  const std::string dir = kRadiusDir;
  EXPECT_EQ(sb.read(dir + "/radiusd.conf").value_or(""), "# main\n") << "the shipped tree is copied";
  EXPECT_NE(sb.read(dir + "/sites-available/default").value_or("").find("port = 18120"), std::string::npos);
  const std::string eap = sb.read(dir + "/mods-available/eap").value_or("");
  EXPECT_NE(eap.find("private_key_password = Plum-4711\n"), std::string::npos) << eap;
  // The file now holds the pass phrase of the private key, so only its owner may read it. The same
  // goes for ca.cnf below.
  EXPECT_EQ(testsupport::file_mode(sb.path(dir + "/mods-available/eap")), "600");
  const std::string cnf = sb.read(dir + "/certs/server.cnf").value_or("");
  EXPECT_NE(cnf.find("output_password = Plum-4711\n"), std::string::npos) << cnf;
  EXPECT_NE(cnf.find("countryName = DE\n"), std::string::npos) << "the defaults are stored and used";
  // No test setting supplies this value: the start writes its certificate defaults back to the
  // settings as well as into the request files.
  EXPECT_EQ(sb.get("radius_state"), "Saxony");
  EXPECT_EQ(testsupport::file_mode(sb.path(dir + "/certs/ca.cnf")), "600");
  EXPECT_TRUE(sb.journaled("shell 'cd /jffs/etc/freeradius/certs && ./bootstrap'"));
  EXPECT_EQ(sb.get("cert_running"), "0");
  const std::string users = sb.read(dir + "/mods-config/files/authorize").value_or("");
  EXPECT_NE(users.find("alice        Cleartext-Password := 'pw'\n"), std::string::npos) << users;
  EXPECT_EQ(users.find("mallory"), std::string::npos) << "no login without a password";
  EXPECT_NE(sb.read(dir + "/clients.conf").value_or("").find("client 192.168.1.2 {"), std::string::npos);
  // The generated files start with an $INCLUDE of these, and FreeRADIUS refuses a configuration
  // whose included file is missing, so they must exist even when the administrator has written
  // nothing.
  for (const char *manual : {"/clients.manual", "/users.manual", "/mods-config/files/users.manual"})
    EXPECT_TRUE(sb.exists(dir + manual)) << manual;
  EXPECT_EQ(sb.journal_starting("daemon"), std::vector<std::string>{"daemon radiusd -d /jffs/etc/freeradius"});

  // A second start while the server runs: files rewritten, SIGHUP only; the
  // certificates exist, the administrator's files are kept.
  sb.write(dir + "/certs/server.pem", "cert");
  // The sandbox never ran bootstrap, so the test has to put server.pem there itself for the
  // certificates to count as made. The changed users.manual shows that a later start creates the
  // file only when absent and does not overwrite it.
  sb.write(dir + "/users.manual", "bob Cleartext-Password := 'x'\n");
  sb.set("radius_users", "carol\tpw\t0\t0\t0\t1");
  // Without this the daemon and shell entries of the first start would still be in the journal,
  // and the two emptiness checks below would fail.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"freeradius", "restart"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
  EXPECT_TRUE(sb.journal_starting("shell").empty());
  // Signal 1 is SIGHUP. The server it reaches is the one the first start recorded as running; the
  // test sets no process list of its own.
  EXPECT_TRUE(sb.journaled("kill radiusd 1")) << testing::PrintToString(sb.journal());
  EXPECT_TRUE(sb.journaled("log radiusd 'config reloaded'"));
  EXPECT_NE(sb.read(dir + "/mods-config/files/authorize").value_or("").find("carol"), std::string::npos);
  EXPECT_EQ(sb.read(dir + "/users.manual").value_or(""), "bob Cleartext-Password := 'x'\n");

  // Off: the server is stopped.
  sb.set("radius_enabled", "0");
  ASSERT_EQ(sb.service({"freeradius", "start"}).status, 0);
  EXPECT_TRUE(sb.procs().empty());
}

TEST(Radius, NoServerWithoutPassPhraseOrRoom) {
  struct Case {
    const char *name;
    KV settings;
    const char *df;  // .sandbox/df
  } cases[] = {
      {"no pass phrase", {{"radius_enabled", "1"}, {"jffs_mounted", "1"}}, nullptr},
      {"a pass phrase that would break the files", {{"radius_enabled", "1"}, {"jffs_mounted", "1"}, {"radius_passphrase", "a b$c"}}, nullptr},
      {"no flash file system, 8 MiB less one byte", {{"radius_enabled", "1"}, {"radius_passphrase", "Plum-4711"}}, "/jffs 8388607\n"},
  };
  // Each case gets a fresh sandbox so no tree or journal carries over. The service still returns
  // 0, as declining to start is not an error, and the missing clients.conf shows that it gave up
  // before generating any file.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ship_small_tree(sb);
    sb.set(c.settings);
    if (c.df) sb.write("/.sandbox/df", c.df);
    ASSERT_EQ(sb.service({"freeradius", "start"}).status, 0);
    EXPECT_TRUE(sb.journal_starting("daemon").empty());
    EXPECT_TRUE(sb.journal_starting("shell").empty());
    EXPECT_FALSE(sb.exists(std::string(kRadiusDir) + "/clients.conf"));
  }
  // 8 MiB free is enough.
  Sandbox sb;
  ship_small_tree(sb);
  sb.set({{"radius_enabled", "1"}, {"radius_passphrase", "Plum-4711"}});
  // 8 * 1024 * 1024 = 8388608, one byte more than the refused case above, so the limit itself is
  // allowed.
  sb.write("/.sandbox/df", "/jffs 8388608\n");
  ASSERT_EQ(sb.service({"freeradius", "start"}).status, 0);
  EXPECT_EQ(sb.journal_starting("daemon").size(), 1u);
}

TEST(Radius, CertificatesAfterAStaleFlagNotDuringARun) {
  Sandbox sb;
  ship_small_tree(sb);
  sb.set(kOn);
  sb.set("cert_running", "1");  // left over from a power cut
  ASSERT_EQ(sb.service({"gen_radius_cert", "start"}).status, 0);
  EXPECT_TRUE(sb.journaled("shell 'cd /jffs/etc/freeradius/certs && ./bootstrap'"));
  EXPECT_EQ(sb.get("cert_running"), "0");

  sb.clear_journal();
  sb.set("cert_running", "1");
  // The flag alone does not block a generation, as the first half shows; together with a live
  // openssl process it does. The flag has to be set again because the first run reset it to 0.
  sb.set_procs({"openssl 77"});
  ASSERT_EQ(sb.service({"gen_radius_cert", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("shell").empty()) << "a generation is under way";
}

// Debian's tree stands in for the shipped one, made as the firmware ships
// it: the EAP module uses the certificates of its own directory, the
// server runs as root, the bootstrap script is executable and makes the
// server's certificates (Debian's also makes a client certificate from a
// request of its own subject, which the authority's policy refuses).
TEST(Radius, RealServerTakesTheTreeAndAnswers) {
  if (testsupport::run_shell("command -v freeradius && command -v radclient && command -v openssl && "
                             "test -r /etc/freeradius/3.0/radiusd.conf")
          .status != 0)
    GTEST_SKIP() << "freeradius, radclient or openssl (Debian's freeradius, freeradius-utils) is not installed";
  Sandbox sb;
  const std::string shipped = sb.path(kRadiusShipped);
  const std::string eap = shipped + "/mods-available/eap";
  // The copy relies on the target not existing yet: cp would otherwise put the tree in a 3.0
  // directory inside it. The patterns are anchored at the line start, so commented-out settings
  // are left alone.
  RunResult prep = testsupport::run_shell(
      "cp -a /etc/freeradius/3.0 " + shipped + " && sed -i "
      "-e 's|^\\(\\s*private_key_file\\s*=\\).*|\\1 ${certdir}/server.pem|' "
      "-e 's|^\\(\\s*certificate_file\\s*=\\).*|\\1 ${certdir}/server.pem|' "
      "-e 's|^\\(\\s*ca_file\\s*=\\).*ca-certificates.crt|\\1 ${cadir}/ca.pem|' " + eap +
      " && sed -i '/^\\s*user = /d;/^\\s*group = /d' " + shipped + "/radiusd.conf"
      " && sed -i 's/^all: index.txt serial dh ca server client/all: index.txt serial dh ca server/' " + shipped +
      "/certs/Makefile && chmod +x " + shipped + "/certs/bootstrap");
  ASSERT_EQ(prep.status, 0) << prep.err;
  sb.set(kOn);
  // The expiry days cover both sides of today: 2932000 falls in the year 9997 and 19723 is 1
  // January 2024. Alice's password holds a quote, a backslash and an expansion, to test the
  // escaping against the real parser.
  sb.set({{"radius_clients", "lo\t127.0.0.1\tt3st-secret"},
          {"radius_users", "alice\tit's \\%{User-Name}\t2048\t512\t0\t1\n"
                           "bob\tb0b\t0\t0\t2932000\t1\n"
                           "carol\tc4rol\t0\t0\t19723\t1\n"
                           "mallory\t\t0\t0\t0\t1\n"
                           "dave\td4ve\t0\t0\t0\t0"}});
  ASSERT_EQ(sb.service({"freeradius", "start"}).status, 0);
  const std::string tree = sb.path(kRadiusDir);
  // The certificate step the sandbox only journaled, for real.
  ASSERT_TRUE(sb.journaled("shell 'cd /jffs/etc/freeradius/certs && ./bootstrap'"));
  // This has to come before the configuration check, because the EAP module loads server.pem and
  // ca.pem while the server reads its tree.
  RunResult boot = testsupport::run_shell("cd " + tree + "/certs && ./bootstrap", {}, 120);
  ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
  RunResult subject = testsupport::run_shell("openssl x509 -noout -subject -in " + tree + "/certs/server.pem");
  EXPECT_NE(subject.out.find("CN = OSTRUM FreeRadius Certificate"), std::string::npos) << subject.out;
  RunResult check = testsupport::run_program({"freeradius", "-C", "-X", "-d", tree}, {}, 60);
  // Debug output is long and the reason for a failure stands at its end, so only the last 3000
  // characters are shown.
  ASSERT_EQ(check.status, 0) << check.out.substr(check.out.size() > 3000 ? check.out.size() - 3000 : 0) << check.err;

  // Checked only now, so that a host without namespaces still runs the certificate and
  // configuration checks above.
  std::string why = testsupport::namespaces_unavailable({"-n"});
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string log = sb.path("/radiusd.log");
  // Each question prints the answer's kind, or "none".
  const std::string line =
      "ip link set lo up && freeradius -f -X -d " + tree + " > " + log + " 2>&1 & pid=$!; "
      "for i in $(seq 100); do grep -q 'Ready to process' " + log + " && break; sleep 0.1; done; "
      "ask() { printf 'User-Name = \"%s\"\\nUser-Password = \"%s\"\\n' \"$1\" \"$2\" | "
      "radclient -r 1 -t 2 127.0.0.1:1812 auth \"${3:-t3st-secret}\" 2>&1 | grep -o 'Received Access-[A-Za-z]*' | head -1 "
      "| grep . || echo none; }; "
      "ask alice \"it's \\\\\\\\%{User-Name}\"; ask alice \"it's \\\\\\\\alice\"; ask alice wrong; ask bob b0b; "
      "ask carol c4rol; ask mallory ''; ask dave d4ve; ask nobody x; "
      "kill $pid; wait";
  // A new network namespace has its loopback down, hence the ip command first. The eight
  // backslashes in alice's questions shrink at each layer: C++ makes them four, the shell's double
  // quotes two, and radclient's quoted string one, which is what her record holds.
  RunResult r = testsupport::run_in_namespaces({"-n"}, line, {}, 60);
  const std::string accept = "Received Access-Accept\n", reject = "Received Access-Reject\n";
  // The answers come in the order of the ask calls. A server that stays silent gives "none" rather
  // than a reject, so a crash or a refused client cannot pass for a correct refusal.
  EXPECT_EQ(r.out, accept +  // alice: her password exactly, "%{...}" not expanded
                       reject +  // ... not with the expansion
                       reject +  // wrong password
                       accept +  // bob: expires in 9997
                       reject +  // carol: expired in 2024
                       reject +  // mallory: no password, no login
                       reject +  // dave: disabled
                       reject)   // unknown
      << r.err << testsupport::slurp(log).value_or("").substr(0, 4000);
}

}  // namespace
