// Factory defaults, restore_defaults, defaults, hostname and post_sysinit
// through the real binary in a sandbox root.
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "boot_fixture.h"
#include "init/defaults.h"

using namespace boottest;

namespace {

// A store that has been through a boot: filled, no reset requested.
void fill(const BootSandbox &sb) {
  // On a fresh sandbox this first run finds an empty store. Tests change settings after it, so
  // their next restore_defaults meets a filled store with sv_restore_defaults at "0".
  sb.start("restore_defaults");
}

}  // namespace

// Walks the built-in table itself, with no sandbox and no binary, so a bad entry is reported by
// its key.
TEST(FactoryDefaults, MakeAUsableRouter) {
  Store d;
  std::set<std::string> seen;
  // The table ends at an entry whose name is null.
  for (const nvram_tuple *t = load_defaults(); t->name; ++t) {
    std::string k = t->name;
    // A duplicate has to be caught here: in the map below a second entry of the same name would
    // silently replace the first.
    EXPECT_TRUE(seen.insert(k).second) << "listed twice: " << k;
    EXPECT_EQ(k.find_first_of("= \t\n"), std::string::npos) << "bad key: " << k;
    d[k] = t->value;
  }
  // The map holds copies of the names and values, so it stays usable once the table is released.
  free_defaults();
  const std::pair<const char *, const char *> wanted[] = {
      {"sv_restore_defaults", "0"},  // otherwise every boot would reset
      {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
      {"lan_proto", "dhcp"},         {"wan_proto", "dhcp"},
      {"log_level", "0"},            {"sshd_enable", "0"},
      {"telnetd_enable", "0"},       {"usb_enable", "0"},
      {"wlan0_akm", "psk2"},         {"wlan1_akm", "psk2"},
  };
  // A key missing from the table reads as an empty string through d[k]. No wanted value is empty,
  // so a missing key fails as well.
  for (const auto &[k, v] : wanted) EXPECT_EQ(d[k], v) << k;
}

// Only an explicit non-zero sv_restore_defaults resets a filled store.
TEST(RestoreDefaults, FilledStoreIsResetOnlyOnRequest) {
  struct Case {
    const char *request;  // nullptr: unset
    bool reset;
  } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"1", true}};
  for (const auto &c : cases) {
    // Each case gets its own sandbox, so a reset in one cannot change the next.
    BootSandbox sb("virtual");
    fill(sb);
    // This has to follow fill, which leaves the flag at "0" and would hide the unset case.
    if (c.request) sb.set("sv_restore_defaults", c.request);
    else sb.run({NVRAM_BIN, "unset", "sv_restore_defaults"});
    sb.set({{"router_name", "mine"}, {"lan_ipaddr", "10.0.0.1"}, {"user_note", "x"}});
    // One key is removed in each case, since filling in missing defaults must happen with or
    // without a reset.
    sb.run({NVRAM_BIN, "unset", "usb_enable"});
    sb.start("restore_defaults");
    Store st = sb.store();
    std::string label = c.request ? c.request : "(unset)";
    EXPECT_EQ(st["usb_enable"], "0") << label << ": missing keys are filled in";
    if (c.reset) {
      EXPECT_EQ(st.count("user_note"), 0u) << label;
      EXPECT_EQ(st["lan_ipaddr"], "192.168.1.1") << label;
      EXPECT_NE(st["router_name"], "mine") << label;
      // The reset clears its own request; left at "1" it would wipe the user's settings again on
      // the following boot.
      EXPECT_EQ(st["sv_restore_defaults"], "0") << label;
    } else {
      EXPECT_EQ(st["user_note"], "x") << label;
      EXPECT_EQ(st["lan_ipaddr"], "10.0.0.1") << label;
      EXPECT_EQ(st["router_name"], "mine") << label;
    }
  }
}

// The request flag still holds "0" from fill, so the reset can come from product_name alone. The
// loss of user_note shows that the whole store was emptied, not just the one key.
TEST(RestoreDefaults, InspectionForcesAResetAndIsRemoved) {
  BootSandbox sb("virtual");
  fill(sb);
  sb.set({{"product_name", "INSPECTION"}, {"user_note", "x"}});
  sb.start("restore_defaults");
  Store st = sb.store();
  EXPECT_EQ(st.count("product_name"), 0u);
  EXPECT_EQ(st.count("user_note"), 0u);
}

// Radio keys of absent radios are pruned; the board's interface table
// wins over factory defaults of the same names; existing keys stay.
TEST(RestoreDefaults, BoardInterfacesAndRadioPruning) {
  {
    // The store starts empty, so this first run counts as a reset and generates the pass phrases
    // checked below.
    BootSandbox sb("router");  // two radios
    sb.start("restore_defaults");
    Store st = sb.store();
    EXPECT_EQ(st["lan_ifnames"], "ixp0 wlan0 wlan1 wlan2 wlan3");
    EXPECT_EQ(st["wan_ifname"], "ixp1");
    EXPECT_EQ(st["wan_default"], "ixp1");
    EXPECT_EQ(st.count("wl0_br1_enable"), 1u);
    EXPECT_EQ(st.count("wl1_br1_enable"), 1u);
    // With two radios the indexes 0 and 1 stay, and wl2 is the first one pruned.
    EXPECT_EQ(st.count("wl2_br1_enable"), 0u);
    EXPECT_EQ(st["wlan0_wpa_psk"].size(), 16u) << "a reset gives each radio a pass phrase";
    EXPECT_EQ(st["wlan1_wpa_psk"].size(), 16u);
    // The two phrases must differ, so one shared constant would fail here.
    EXPECT_NE(st["wlan0_wpa_psk"], st["wlan1_wpa_psk"]);

    // Without a reset, keys of absent radios that exist and interface keys
    // the user set are left alone.
    sb.set({{"wl2_br1_enable", "1"}, {"wan_ifname", "ixp0"}, {"wlan0_wpa_psk", "chosen-by-user"}});
    // The second run is no reset: it adds what is missing and must not prune or overwrite what is
    // there, even wl2 keys on a board without that radio.
    sb.start("restore_defaults");
    st = sb.store();
    EXPECT_EQ(st["wl2_br1_enable"], "1");
    EXPECT_EQ(st["wan_ifname"], "ixp0");
    EXPECT_EQ(st["wlan0_wpa_psk"], "chosen-by-user");
  }
  {
    BootSandbox sb("virtual");  // no radios
    sb.start("restore_defaults");
    Store st = sb.store();
    EXPECT_EQ(st["lan_ifnames"], "eth0");
    EXPECT_EQ(st["wan_ifname"], "eth1");
    // The wl0 keys survive even on a board with no radios; pruning starts at wl1 there.
    EXPECT_EQ(st.count("wl0_br1_enable"), 1u);
    EXPECT_EQ(st.count("wl1_br1_enable"), 0u);
    EXPECT_EQ(st.count("wl2_br1_enable"), 0u);
    EXPECT_EQ(st.count("wlan0_wpa_psk"), 0u);
    // rfind with position 0 matches at the start of the key only, so this rejects keys beginning
    // with "wlan1_" and not those that contain it further on.
    for (const auto &kv : st)
      EXPECT_NE(kv.first.rfind("wlan1_", 0), 0u) << kv.first << ": a radio this board lacks";
  }
}

// Name and password are replaced as a pair: a plain or empty name discards the password "mine"
// too, while a name already in $1$ crypt form keeps both as they are.
TEST(RestoreDefaults, PlainAdminCredentialsBecomeTheFactoryHashes) {
  struct Case {
    const char *user, *want_user, *want_pass;
  } cases[] = {
      {"admin", ROUTER_ADMIN_USER_HASH, ROUTER_ADMIN_PASSWD_HASH},
      {"", ROUTER_ADMIN_USER_HASH, ROUTER_ADMIN_PASSWD_HASH},
      {"$1$abcdefgh$0123456789012345678901", "$1$abcdefgh$0123456789012345678901", "mine"},
  };
  for (const auto &c : cases) {
    BootSandbox sb("virtual");
    fill(sb);
    sb.set({{"http_username", c.user}, {"http_passwd", "mine"}});
    sb.start("restore_defaults");
    EXPECT_EQ(sb.get("http_username"), c.want_user) << c.user;
    EXPECT_EQ(sb.get("http_passwd"), c.want_pass) << c.user;
  }
}

// dhcp_start holding a last octet only is widened; clkfreq seeds overclocking;
// run-time flags are cleared on every boot.
TEST(RestoreDefaults, OldValuesAndRunTimeFlags) {
  struct Case {
    const char *dhcp_start, *lan_ipaddr, *want;
  } cases[] = {
      {"100", "192.168.1.1", "192.168.1.100"},
      {"192.168.1.100", "192.168.1.1", "192.168.1.100"},
      {"7", "10.1.2.3", "10.1.2.7"},
      {"", "192.168.1.1", ""},          // nothing to widen
      {"1a", "192.168.1.1", "1a"},      // not an octet
      {"100", "not-an-ip", "100"},      // no network to put it in
  };
  for (const auto &c : cases) {
    BootSandbox sb("virtual");
    fill(sb);
    sb.set({{"dhcp_start", c.dhcp_start}, {"lan_ipaddr", c.lan_ipaddr}});
    sb.start("restore_defaults");
    EXPECT_EQ(sb.get("dhcp_start"), c.want) << c.dhcp_start << " in " << c.lan_ipaddr;
  }

  BootSandbox sb("virtual");
  fill(sb);
  // clkfreq seeds overclocking only when that key is missing, so it is removed first. The first
  // field of "800,400,200" is taken, giving "800".
  sb.run({NVRAM_BIN, "unset", "overclocking"});
  sb.set({{"clkfreq", "800,400,200"}, {"sysup", "1"}, {"wanup", "1"}, {"shutdown", "1"},
          {"rc_opt_run", "1"}});
  sb.start("restore_defaults");
  Store st = sb.store();
  EXPECT_EQ(st["overclocking"], "800");
  // The flags are cleared in two ways: sysup and wanup are set to "0", while shutdown and
  // rc_opt_run are removed, hence the count checks.
  EXPECT_EQ(st["sysup"], "0");
  EXPECT_EQ(st["wanup"], "0");
  EXPECT_EQ(st.count("shutdown"), 0u);
  EXPECT_EQ(st.count("rc_opt_run"), 0u);
  EXPECT_FALSE(st["os_version"].empty());
  EXPECT_FALSE(st["os_date"].empty());

  sb.set("clkfreq", "600,300");
  sb.start("restore_defaults");
  EXPECT_EQ(sb.get("overclocking"), "800") << "an existing overclocking stays";
}

// A style counts as installed when /www/style/<name>/style.css exists; the files written here are
// empty. "pwc" may stay if it was chosen, but is never picked as the replacement.
TEST(RestoreDefaults, UninstalledStyleIsReplacedByAnInstalledOne) {
  struct Case {
    std::vector<std::string> installed;
    const char *style, *want;
  } cases[] = {
      {{"pwc", "blue"}, "nosuch", "blue"},   // never "pwc"
      {{"pwc", "blue"}, "pwc", "pwc"},       // installed: kept
      {{"pwc"}, "nosuch", "nosuch"},         // nothing else to choose
      {{}, "nosuch", "nosuch"},              // no styles at all
  };
  for (const auto &c : cases) {
    BootSandbox sb("virtual");
    fill(sb);
    for (const auto &s : c.installed) sb.write("/www/style/" + s + "/style.css", "");
    sb.set("router_style", c.style);
    sb.start("restore_defaults");
    EXPECT_EQ(sb.get("router_style"), c.want) << c.style << " with " << c.installed.size();
  }
}

// defaults: empty the store, the factory defaults only, committed to flash.
TEST(Defaults, ResetsUnconditionallyAndCommits) {
  // The router board has two radios, which lets the wl2 check below tell this command from
  // restore_defaults. The request flag is set to "0" to show that no request is needed.
  BootSandbox sb("router");
  fill(sb);
  sb.set({{"user_note", "x"}, {"sv_restore_defaults", "0"}});
  RunResult r = sb.start("defaults");
  EXPECT_NE(r.err.find("restore nvram to defaults"), std::string::npos);
  // Dropping the running store forces the next read to load the flash image, so the checks below
  // fail if the defaults were not committed.
  ASSERT_EQ(testsupport::run_program({"rm", "-rf", sb.path("/tmp/nvram")}).status, 0);
  Store st = sb.store();  // now from the flash image
  EXPECT_EQ(st.count("user_note"), 0u);
  EXPECT_EQ(st["usb_enable"], "0");
  EXPECT_EQ(st.count("wl2_br1_enable"), 1u) << "no radio pruning here";
  EXPECT_EQ(st.count("http_username"), 0u) << "credentials are restore_defaults' business";
  // The board's interface keys are no factory defaults: the next boot's
  // restore_defaults gives the router its own ports.
  EXPECT_EQ(st.count("wan_ifname"), 0u);
  sb.start("restore_defaults");
  EXPECT_EQ(sb.get("wan_ifname"), "ixp1");
  EXPECT_EQ(sb.get("lan_ifname"), "br0");
}

// An empty router_name falls back to "ostrum", and without a wan_domain no domain name is set at
// all.
TEST(Hostname, FromRouterNameAndDomain) {
  BootSandbox sb("virtual");
  sb.set("router_name", "");
  sb.start("hostname");
  EXPECT_TRUE(sb.journaled("host hostname ostrum"));
  EXPECT_TRUE(sb.journal_with("host domainname").empty());
  sb.clear_journal();
  sb.set({{"router_name", "gw"}, {"wan_domain", "home.example"}});
  sb.start("hostname");
  // The whole list is compared, so an extra host command or the wrong order fails too. The journal
  // was cleared to leave just the second run in it.
  EXPECT_EQ(sb.journal_with("host "), (Lines{"host hostname gw", "host domainname home.example"}));
}

// The banner must come out as three lines: version, release date and board name, the last taken
// from alternate_name when it is set.
TEST(PostSysinit, LedsForwardingTuningAndBanner) {
  BootSandbox sb("router");
  fill(sb);
  sb.set("alternate_name", "Front Office");
  sb.start("post_sysinit");
  Lines leds = sb.journal_with("led ");
  ASSERT_FALSE(leds.empty());
  EXPECT_EQ(leds.front(), "led 0 0") << "the power LED is lit first";
  EXPECT_TRUE(in_order(sb.journal(), {"write /proc/sys/net/ipv4/ip_forward 1", "run /etc/preinit",
                                      "write /proc/sys/vm/dirty_writeback_centisecs 1500"}));
  std::string banner = sb.read("/tmp/loginprompt").value_or("");
  Lines lines = testsupport::lines_of(banner);
  // This must stop the test on a mismatch, because the lines are indexed below. A missing banner
  // file reads as "" and ends here.
  ASSERT_EQ(lines.size(), 3u) << banner;
  EXPECT_NE(lines[0].find("v3.0-r"), std::string::npos);
  EXPECT_NE(lines[0].find(" std"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("Release: ", 0), 0u);
  // Only the length of the date is compared, as its value is not fixed: 9 characters of label and
  // 8 of date.
  EXPECT_EQ(lines[1].size(), strlen("Release: 12/30/24"));
  EXPECT_EQ(lines[2], "Board: Front Office");
  EXPECT_EQ(sb.get("ntp_done"), "0");
}
