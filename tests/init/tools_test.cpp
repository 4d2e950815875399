// The command-line tools through the real binary in a sandbox root: their
// exact output, messages and exit statuses; the GPIO pins they drive.
#include <string>
#include <vector>

#include "boot_fixture.h"

using namespace boottest;

namespace {

// This holds only the text both outcomes share. With missing arguments it goes to stdout with one
// more newline and status 0; after an invalid option it goes to stderr as it stands, with status
// 1.
const std::string kIpfmtUsage =
    "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\nprint "
    "options:\n        b  : broadcast\n        n  : network\n        c  : cidr\n        N  : "
    "netmask\n\n";
const std::string kNfmarkUsage =
    "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n\teg: "
    "get_nfmark QOS 10\n";

// One run of a tool and everything it must produce. Both streams are compared whole, so a missing
// final newline matters: getmask prints "24" without one.
struct ToolCase {
  // Must not be empty: check() reads the first element without testing for it.
  std::vector<std::string> args;  // service name, then the user's arguments
  std::string out, err;
  int status;
};

// Runs the cases in order in the caller's sandbox, so what one case writes is still there for the
// next and for the caller's journal checks. A mismatch does not stop the remaining cases.
void check(const BootSandbox &sb, const std::vector<ToolCase> &cases) {
  for (const auto &c : cases) {
    std::vector<std::string> argv = {c.args[0], "main"};
    argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
    auto r = sb.service(argv);
    // All cases share the same three expectations, so the arguments are what tells a failing case
    // apart.
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

}  // namespace

TEST(Tools, AddressArithmetic) {
  BootSandbox sb;
  // The marks show where each service's field lies: QOS 10 stays in the low 16 bits as 0xa,
  // HOTSPOT 3 moves up 16 bits to 0x30000, and FORWARD 1 moves up 24 to 0x1000000. 65536 needs a
  // 17th bit, so QOS refuses it.
  check(sb, {
                {{"ipfmt", "b", "192.168.1.77/24"}, "192.168.1.255\n", "", 0},
                {{"ipfmt", "n", "10.1.2.3", "255.255.0.0"}, "10.1.0.0\n", "", 0},
                {{"ipfmt", "c", "10.1.2.3", "255.255.0.0"}, "16\n", "", 0},
                {{"ipfmt", "N", "10.1.2.3/8"}, "255.0.0.0\n", "", 0},
                {{"ipfmt", "b", "10.1.2.3/0"}, "255.255.255.255\n", "", 0},
                {{"ipfmt", "n", "10.1.2.3/32"}, "10.1.2.3\n", "", 0},
                {{"ipfmt", "x", "10.0.0.1/8"}, "", "invalid option\n" + kIpfmtUsage, 1},
                {{"ipfmt"}, kIpfmtUsage + "\n", "", 0},
                {{"ipfmt", "b"}, kIpfmtUsage + "\n", "", 0},
                {{"ipfmt", "b", "10.0.0.1"}, "", "invalid cidr string\n", 1},
                {{"ipfmt", "b", "10.0.0.1/33"}, "", "invalid cidr string\n", 1},
                {{"ipfmt", "b", "10.0.0/8"}, "", "invalid cidr string\n", 1},
                {{"ipfmt", "b", "10.0.0.256", "255.0.0.0"}, "", "invalid address\n", 1},
                {{"ipfmt", "b", "10.0.0.1", "255.0.255.0"}, "", "invalid netmask\n", 1},
                {{"getmask", "255.255.255.0"}, "24", "", 0},
                {{"getmask", "0.0.0.0"}, "0", "", 0},
                {{"getmask"}, "", "getmask <netmask>\n", 1},
                {{"getmask", "255.255.0.0", "x"}, "", "getmask <netmask>\n", 1},
                {{"getmask", "255.0.255.0"}, "", "invalid netmask\n", 1},
                {{"get_nfmark", "QOS", "10"}, "0xa/0xffff\n", "", 0},
                {{"get_nfmark", "HOTSPOT", "3"}, "0x30000/0xff0000\n", "", 0},
                {{"get_nfmark", "FORWARD", "1"}, "0x1000000/0xff000000\n", "", 0},
                {{"get_nfmark", "QOS"}, "", kNfmarkUsage, 1},
                {{"get_nfmark", "QOS", "65536"}, "", kNfmarkUsage, 1},  // beyond its field
                {{"get_nfmark", "OTHER", "1"}, "", kNfmarkUsage, 1},
            });
}

TEST(Tools, WanAndInterfaceFacts) {
  BootSandbox sb;
  sb.add_interface("eth1", "02:00:00:00:00:11", 1500, 0x1043, "198.51.100.2", "255.255.255.0");
  // Added without an address, so that getipmask meets an interface that exists but has no IPv4
  // address.
  sb.add_interface("eth0");
  sb.set({{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.2"}});
  check(sb, {
                {{"get_wanface"}, "eth1", "", 0},
                {{"get_wanip"}, "198.51.100.2", "", 0},
                {{"getipmask", "eth1"}, "198.51.100.2/24", "", 0},
                {{"getipmask"}, "", "getipmask <ifname>\n", 1},
                {{"getipmask", "eth0"}, "", "eth0: no IPv4 address\n", 1},
                {{"getipmask", "../x"}, "", "../x: no IPv4 address\n", 1},
            });
}

TEST(Tools, GpioPins) {
  BootSandbox sb;
  check(sb, {
                {{"gpio", "enable"}, "", "gpio <poll | enable | disable> <pin>\n", 1},
                {{"gpio", "enable", "5", "x"}, "", "gpio <poll | enable | disable> <pin>\n", 1},
                {{"gpio", "enable", "5"}, "", "", 0},
                {{"gpio", "disable", "5"}, "", "", 0},
                {{"gpio", "other", "5"}, "", "", 0},
                {{"gpio", "poll", "6"}, "", "cannot read gpio 6\n", 1},
            });
  // The whole list is compared, so this also shows that the "other" case, which exits 0, wrote no
  // value to pin 5.
  EXPECT_EQ(sb.journal_with("write /sys/class/gpio/gpio5/value"),
            (Lines{"write /sys/class/gpio/gpio5/value 1", "write /sys/class/gpio/gpio5/value 0"}));
  EXPECT_TRUE(sb.journaled("write /sys/class/gpio/export 5"));

  // poll prints the first reading and then only changes; it runs until killed.
  sb.write("/sys/class/gpio/gpio7/value", "1\n");
  // The value file stays the same during the run, so the reading must appear exactly once; a
  // repeated line would fail the comparison.
  auto r = sb.service({"gpio", "main", "poll", "7"}, {}, 1);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "01\n");
}

TEST(Tools, LinkQualityLed) {
  BootSandbox sb;
  check(sb, {{{"ledtracking", "wlan0", "3", "1"}, "",
              "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n", 1}});
  // Test SNR 40 of maximum 60: minimum 10, range 50, level 30, delay
  // figure 475 (about 0.24 s a phase): the LED blinks.
  auto r = sb.service({"ledtracking", "main", "wlan0", "3", "1", "60", "40"}, {}, 2);
  EXPECT_TRUE(r.timed_out);
  Lines err = testsupport::lines_of(r.err);
  // The testsnr line and then two lines a phase: seven lines mean at least three phases.
  ASSERT_GE(err.size(), 7u) << r.err;
  EXPECT_EQ(err[0], "use testsnr 40");
  EXPECT_EQ((Lines{err[1], err[2], err[3], err[4]}), (Lines{"else", "3,1", "else", "3,0"}));
  // Two seconds hold 2 / 0.24, about 8.3 phases, so at most nine can start.
  EXPECT_LE(err.size(), 1 + 2 * 9u) << "faster than 0.24 s a phase";
  // At or above the maximum the LED stays at the polarity, set every 50 ms.
  r = sb.service({"ledtracking", "main", "wlan0", "3", "1", "60", "70"}, {}, 1);
  err = testsupport::lines_of(r.err);
  ASSERT_GE(err.size(), 5u) << r.err;
  EXPECT_EQ((Lines{err[1], err[2], err[3], err[4]}),
            (Lines{"snr >= snr_max - snr_min", "3,1", "snr >= snr_max - snr_min", "3,1"}));
  // One second at 50 ms gives 20 settings plus the one at the start, each with two lines.
  EXPECT_LE(err.size(), 1 + 2 * 21u);
}

TEST(Tools, LinkQualityBeeper) {
  BootSandbox sb;
  check(sb, {{{"beep", "wlan0", "5"}, "", "beep <interface> <gpio> <polarity>\n", 1}});
  // SNR 25 (-65 dBm over -90): on and off every 396 ms.
  sb.write("/sys/class/net/wlan0/stations", "02:00:00:00:00:99 -65 -90\n");
  sb.write("/sys/class/gpio/gpio5/value", "0\n");  // exported
  auto r = sb.service({"beep", "main", "wlan0", "5", "0"}, {}, 1);
  EXPECT_TRUE(r.timed_out);
  Lines err = testsupport::lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err[0], "snr is 25, beep interval 396");
  // On and off together take 2 x 396 = 792 ms, so a second pair can start within the one-second
  // run but not a third.
  EXPECT_LE(err.size(), 2u);
  Lines sets = sb.journal_with("write /sys/class/gpio/gpio5/value");
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ((Lines{sets[0], sets[1]}),
            (Lines{"write /sys/class/gpio/gpio5/value 1", "write /sys/class/gpio/gpio5/value 0"}));
  // No station: it waits.
  sb.remove("/sys/class/net/wlan0/stations");
  // The run ends well inside the five-second wait, so the message appears only once.
  r = sb.service({"beep", "main", "wlan0", "5", "0"}, {}, 1);
  EXPECT_EQ(r.err, "not associated, wait 5 seconds\n");
}

TEST(Tools, SierraStatusScript) {
  BootSandbox sb;
  sb.set("3gcontrol", "/dev/ttyUSB2");
  sb.start("check_sierradirectip");
  sb.start("check_sierrappp");
  // Both services pass the 3gcontrol device to the same script; only the directip one adds "dip".
  EXPECT_EQ(sb.journal_with("run"), (Lines{"run /etc/comgt/sierrastatus.sh /dev/ttyUSB2 dip",
                                           "run /etc/comgt/sierrastatus.sh /dev/ttyUSB2"}));
}
