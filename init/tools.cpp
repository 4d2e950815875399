// Small command-line tools for scripts (`service NAME main ARGS...`):
// address arithmetic, the WAN interface and address, packet marks, GPIO
// pins, and two link-quality indicators driven by a GPIO pin; and the
// mobile modem's status script.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/checks.h"
#include "platform/gpio.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char kIpfmtUsage[] =
    "ipfmt <print option> <addr> <netmask>\n"
    "ipfmt <print option> <addr/cidr>\n"
    "\n"
    "print options:\n"
    "        b  : broadcast\n"
    "        n  : network\n"
    "        c  : cidr\n"
    "        N  : netmask\n"
    "\n";

void sleep_ms(long ms) {
  // The split keeps tv_nsec below one second: 2046 ms becomes 2 s and 46,000,000 ns.
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the unslept time in ts, so the loop goes on with the
  // rest. ms must not be negative, because nanosleep would refuse it on each pass and the loop
  // would not end.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The address and prefix of interface name ("192.168.1.1/24"), "" when it
// has no IPv4 address.
std::string get_ipfrominterface(const char *name) {
  std::string addr = getifaddr(name);
  int prefix = netmask_prefix(getifnetmask(name));
  // A negative prefix marks a netmask that cannot be written as a prefix length, and it counts as
  // having no address.
  if (addr.empty() || prefix < 0) return "";
  return addr + "/" + std::to_string(prefix);
}

// Waits for an associated station on ifname and gives its SNR.
int wait_station_snr(const char *ifname) {
  // Blocks until a station appears. The SNR may be negative, so both indicator loops test for
  // that.
  for (;;) {
    if (auto snr = first_station_snr(ifname)) return *snr;
    fprintf(stderr, "not associated, wait 5 seconds\n");
    sleep(5);
  }
}

// The argument list ends at the first null, so a null extra runs the script with the control
// device alone.
void run_sierrastatus(const char *extra) {
  std::string control = nvram_safe_get("3gcontrol");
  eval_va("/etc/comgt/sierrastatus.sh", control.c_str(), extra, nullptr);
}

}  // namespace

extern "C" {

// Three arguments mean addr/cidr, more mean an address and a netmask; both forms end as addr and
// mask, so the options need no separate cases. Just the first letter of the option counts.
int ipfmt_main(int argc, char **argv) {
  if (argc < 3) {
    printf("%s\n", kIpfmtUsage);
    return 0;
  }
  char option = argv[1][0];
  uint32_t addr, mask;
  if (argc == 3) {
    std::string s = argv[2];
    size_t slash = s.find('/');
    // Without a slash, substr takes the whole string, and the npos test below then rejects it.
    auto a = parse_ipv4(s.substr(0, slash));
    if (slash == std::string::npos || !a || !is_prefix_len(s.substr(slash + 1), 32)) {
      fprintf(stderr, "invalid cidr string\n");
      return 1;
    }
    addr = *a;
    int prefix = atoi(s.c_str() + slash + 1);
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. A /24 shifts by 8
    // and gives 255.255.255.0.
    mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  } else {
    auto a = parse_ipv4(argv[2]);
    if (!a) {
      fprintf(stderr, "invalid address\n");
      return 1;
    }
    if (!is_netmask(argv[3])) {
      fprintf(stderr, "invalid netmask\n");
      return 1;
    }
    addr = *a;
    // Dereferenced without a test, relying on is_netmask having accepted the text.
    mask = *parse_ipv4(argv[3]);
  }
  switch (option) {
    case 'b':
      printf("%s\n", ipv4_text((addr & mask) | ~mask).c_str());
      return 0;
    case 'n':
      printf("%s\n", ipv4_text(addr & mask).c_str());
      return 0;
    case 'N':
      printf("%s\n", ipv4_text(mask).c_str());
      return 0;
    case 'c':
      printf("%d\n", netmask_prefix(ipv4_text(mask)));
      return 0;
    default:
      fprintf(stderr, "invalid option\n%s", kIpfmtUsage);
      return 1;
  }
}

int get_nfmark_main(int argc, char **argv) {
  char buf[32];
  if (argc < 3 || !get_NFServiceMark(buf, sizeof buf, argv[1], strtoul(argv[2], nullptr, 10)) ||
      !is_decimal(argv[2], 10)) {
    fprintf(stderr,
            "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  "
            "QOS\n\n\teg: get_nfmark QOS 10\n");
    return 1;
  }
  printf("%s\n", buf);
  return 0;
}

int getmask_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "%s <netmask>\n", argv[0]);
    return 1;
  }
  int prefix = netmask_prefix(argv[1]);
  if (prefix < 0) {
    fprintf(stderr, "invalid netmask\n");
    return 1;
  }
  // Printed without a newline, as in the three tools below, while ipfmt ends its result with one.
  printf("%d", prefix);
  return 0;
}

int getipmask_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "%s <ifname>\n", argv[0]);
    return 1;
  }
  // A malformed name is never looked up and ends in the same error as an interface without an
  // address.
  std::string ipmask = valid_ifname(argv[1]) ? get_ipfrominterface(argv[1]) : "";
  if (ipmask.empty()) {
    fprintf(stderr, "%s: no IPv4 address\n", log_safe(argv[1], 32).c_str());
    return 1;
  }
  printf("%s", ipmask.c_str());
  return 0;
}

int get_wanface_main(int, char **) {
  printf("%s", safe_get_wan_face().c_str());
  return 0;
}

int get_wanip_main(int, char **) {
  printf("%s", get_wan_ipaddr().c_str());
  return 0;
}

int gpio_main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
    return 1;
  }
  int pin = atoi(argv[2]);
  const char *verb = argv[1];
  if (strcmp(verb, "poll") == 0) {
    // Negative readings end the loop, so -2 matches no reading and the first value is always
    // printed.
    int last = -2;
    for (;;) {
      int v = get_gpio(pin);
      if (v < 0) {
        fprintf(stderr, "cannot read gpio %d\n", pin);
        return 1;
      }
      if (v != last) {
        printf("%02X\n", v);
        // Output to a pipe is block-buffered, so without the flush a reading script would see
        // changes late.
        fflush(stdout);
        last = v;
      }
    }
  }
  if (strcmp(verb, "init") == 0)
    get_gpio(pin);
  else if (strcmp(verb, "enable") == 0)
    set_gpio(pin, 1);
  else if (strcmp(verb, "disable") == 0)
    set_gpio(pin, 0);
  return 0;
}

int beep_main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "%s <interface> <gpio> <polarity>\n", argv[0]);
    return 1;
  }
  const char *ifname = argv[1];
  int pin = atoi(argv[2]), polarity = atoi(argv[3]);
  for (;;) {
    int snr = wait_station_snr(ifname);
    if (snr < 0) {
      fprintf(stderr, "snr is %d, invalid\n", snr);
      continue;
    }
    if (snr > 30) {
      fprintf(stderr, "snr perfect, full beep (%d)\n", snr);
      // The pin is left at its on level, 1 - polarity, with no off phase until the SNR drops to 30
      // or less.
      set_gpio(pin, 1 - polarity);
      continue;
    }
    // The SNR is 0 to 30 here, so the interval runs from 2046 ms down to 66 ms and is never zero.
    int interval = (31 - snr) * 66;
    fprintf(stderr, "snr is %d, beep interval %d\n", snr, interval);
    set_gpio(pin, 1 - polarity);
    sleep_ms(interval);
    set_gpio(pin, polarity);
    sleep_ms(interval);
  }
}

int ledtracking_main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "%s <interfacex> <gpio> <polarity> <snr-max>\n", argv[0]);
    return 1;
  }
  const char *ifname = argv[1];
  int pin = atoi(argv[2]), polarity = atoi(argv[3]), snr_max = atoi(argv[4]);
  // A sixth argv entry replaces the measured SNR with a fixed one, so the blinking can be tried
  // without a station.
  bool test = argc == 6;
  int testsnr = test ? atoi(argv[5]) : 0;
  if (test) fprintf(stderr, "use testsnr %d\n", testsnr);
  int state = 0;
  int snr_min = snr_max / 6;
  for (;;) {
    int snr = test ? testsnr : wait_station_snr(ifname);
    if (snr < 0) {
      fprintf(stderr, "snr is %d, invalid\n", snr);
      continue;
    }
    int level = snr - snr_min;
    if (level < 0) level = 0;
    int range = snr_max - snr_min;
    long delay;
    if (level < range) {
      fprintf(stderr, "else\n");
      // With snr_max 60, snr_min is 10 and range 50: SNR 10 gives 1000, SNR 35 gives 1000 - 437 =
      // 563. The division is sound because 0 <= level < range makes range at least 1.
      delay = 1000 - static_cast<long>(level) * 875 / range;
      state = !state;
    } else {
      fprintf(stderr, "snr >= snr_max - snr_min\n");
      delay = 100;
      // From SNR 60 in that example the pin is held at polarity instead of toggling.
      state = polarity;
    }
    // Times 500 turns delay in milliseconds into half of it in microseconds; two passes make one
    // blink, so 1000 means 500 ms on and 500 ms off.
    usleep(static_cast<useconds_t>(delay * 500));
    set_gpio(pin, state);
    fprintf(stderr, "%d,%d\n", pin, state);
  }
}

void start_check_sierradirectip(void) { run_sierrastatus("dip"); }

void start_check_sierrappp(void) { run_sierrastatus(nullptr); }

}  // extern "C"
