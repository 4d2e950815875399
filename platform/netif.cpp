// Interfaces and routes on the kernel directly (ioctl on an AF_INET
// socket), so they work inside a network namespace. In sandbox mode they
// read and update DIR/sys/class/net/<name>/ and journal each change.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/firewall_utils.h"
#include "platform/netif_internal.h"
#include "platform/netlink_internal.h"
#include "platform/raw_io.h"
#include "platform/utils.h"

// Reads and changes interface settings and IPv4 routes, either on the kernel or on a directory
// mirror of it. Calls that change the kernel test record_only(): they journal the change, update
// the mirror where it has a file for it, and return before a socket is opened. Calls that read a
// setting through an ioctl test sandbox_mode() instead. On the kernel side fill_ifreq prepares the
// request, an IfSock carries it, and a failed step ends in -1 or an empty string. Routes pass
// through make_route, which checks and converts the arguments for both the ioctl and the rtnetlink
// path.
IfSock::IfSock() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
IfSock::~IfSock() {
  if (fd >= 0) close(fd);
}

bool fill_ifreq(struct ifreq &ifr, const char *name) {
  memset(&ifr, 0, sizeof ifr);
  if (!valid_ifname(name ? name : "")) return false;
  // The copy has no bound of its own: it relies on valid_ifname to accept only names shorter than
  // ifr_name, and on the memset above for the terminating NUL.
  memcpy(ifr.ifr_name, name, strlen(name));
  return true;
}

std::string sandbox_if_path(const std::string &name, const char *file) {
  std::string p = root_path("/sys/class/net/" + name);
  if (file) p = p + "/" + file;
  return p;
}

std::string sandbox_if_read(const std::string &name, const char *file) {
  // An absent file and an empty one both give "", so callers cannot tell them apart.
  std::string s = read_whole(sandbox_if_path(name, file)).value_or("");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

void put_line(const std::string &path, const std::string &value) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // sandbox_if_read strips this newline again, so a value without trailing blanks survives the
  // round trip.
  std::string v = value + "\n";
  write_all(fd, v.data(), v.size());
  close(fd);
}

namespace {

// ---- Sandbox interface files. ----

bool sb_exists(const char *name) {
  struct stat st;
  return stat(sandbox_if_path(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void sb_write(const char *name, const char *file, const std::string &value) {
  put_line(sandbox_if_path(name, file), value);
}

// ---- Kernel. ----

bool parse_ipv4(const char *text, struct in_addr &out) {
  // The :: picks the global parser; without it the name would mean this wrapper. Its result is in
  // host order, hence the htonl, and a text that does not parse leaves out as 0.0.0.0.
  auto a = text ? ::parse_ipv4(text) : std::nullopt;
  out.s_addr = htonl(a.value_or(0));
  return a.has_value();
}

void set_sin(struct sockaddr *sa, struct in_addr a) {
  // Filled as a sockaddr_in of its own and copied over, which avoids writing through a pointer of
  // the wrong type; both structures are 16 bytes.
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr = a;
  memcpy(sa, &sin, sizeof sin);
}

std::string ipv4_ioctl(const char *name, unsigned long req) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, name)) return "";
  IfSock s;
  if (s.fd < 0 || ioctl(s.fd, req, &ifr) < 0) return "";
  struct sockaddr_in sin;
  // Serves the address and the netmask request alike, because ifr_addr and ifr_netmask share one
  // union in ifreq.
  memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &sin.sin_addr, buf, sizeof buf)) return "";
  return buf;
}

bool parse_mac(const char *text, unsigned char mac[6]) {
  if (!text || !is_mac(text)) return false;
  unsigned v[6];
  char sep1, sep2, sep3, sep4, sep5, extra;
  int n = sscanf(text, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &v[0], &sep1, &v[1], &sep2, &v[2], &sep3,
                 &v[3], &sep4, &v[4], &sep5, &v[5], &extra);
  // Six numbers and five separators make 11 conversions. A character after the last pair would
  // fill extra and make it 12.
  if (n != 11) return false;
  char seps[] = {sep1, sep2, sep3, sep4, sep5};
  for (char c : seps)
    if (c != ':' && c != '-') return false;
  // %2x also takes a single digit, so "2:0:1a:2b:3c:4d" reaches 11 conversions too; the length 6 *
  // 2 + 5 = 17 insists on two digits each. mac is written only after this last check, so a refused
  // text leaves it untouched.
  if (strlen(text) != 17) return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(v[i]);
  return true;
}

std::string mac_text(const unsigned char m[6], bool upper) {
  char buf[18];
  snprintf(buf, sizeof buf, upper ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02x:%02x:%02x:%02x:%02x:%02x",
           m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// Builds the rtentry of a route change. dst "" or "0.0.0.0" is the default
// route; a missing genmask is 0.0.0.0 for it and 255.255.255.255 (a host
// route) otherwise. The kernel stores rt_metric - 1 as the priority, as
// route(8) does it.
bool make_route(struct rtentry &rt, const char *name, int metric, const char *dst,
                const char *gateway, const char *genmask, std::string &dev) {
  memset(&rt, 0, sizeof rt);
  struct in_addr d = {0}, g = {0}, m = {0};
  // A null dst and the word "default" count as the default route as well. route_words repeats this
  // test and has to agree with it, or the journal would name another route than the one checked
  // here.
  bool is_default = !dst || !*dst || strcmp(dst, "0.0.0.0") == 0 || strcmp(dst, "default") == 0;
  if (!is_default && !parse_ipv4(dst, d)) return false;
  if (gateway && *gateway && !parse_ipv4(gateway, g)) return false;
  if (genmask && *genmask) {
    if (!parse_ipv4(genmask, m)) return false;
  } else {
    m.s_addr = is_default ? 0 : 0xffffffffU;
  }
  d.s_addr &= m.s_addr;
  set_sin(&rt.rt_dst, d);
  set_sin(&rt.rt_gateway, g);
  set_sin(&rt.rt_genmask, m);
  rt.rt_flags = RTF_UP;
  if (g.s_addr) rt.rt_flags |= RTF_GATEWAY;
  if (m.s_addr == 0xffffffffU) rt.rt_flags |= RTF_HOST;
  // Metric 5 is passed as 6 and ends up as priority 5.
  rt.rt_metric = static_cast<short>(metric + 1);
  if (name && *name) {
    if (!valid_ifname(name)) return false;
    dev = name;
    // rt_dev points into the caller's dev string, so dev must outlive rt and stay unmodified until
    // the request has been made.
    rt.rt_dev = dev.data();
  }
  return true;
}

// "route add|del DST [netmask M] [gw G] metric N [dev NAME]", DST being
// "default" for the default route.
std::vector<std::string> route_words(const char *op, const char *name, int metric, const char *dst,
                                     const char *gateway, const char *genmask) {
  std::vector<std::string> w = {op};
  bool is_default = !dst || !*dst || strcmp(dst, "0.0.0.0") == 0 || strcmp(dst, "default") == 0;
  w.push_back(is_default ? "default" : dst);
  if (genmask && *genmask) {
    w.push_back("netmask");
    w.push_back(genmask);
  }
  if (gateway && *gateway) {
    w.push_back("gw");
    w.push_back(gateway);
  }
  w.push_back("metric");
  // The metric is journaled as the caller gave it; the + 1 of make_route is only for the ioctl.
  w.push_back(std::to_string(metric));
  if (name && *name) {
    w.push_back("dev");
    w.push_back(name);
  }
  return w;
}

int route_change(bool add, const char *name, int metric, const char *dst, const char *gateway,
                 const char *genmask) {
  struct rtentry rt;
  std::string dev;
  // Runs before the record-only branch, so that bad arguments give -1 in both modes and are not
  // journaled.
  if (!make_route(rt, name, metric, dst, gateway, genmask, dev)) return -1;
  if (record_only()) {
    journal("route", route_words(add ? "add" : "del", name, metric, dst, gateway, genmask));
    return 0;
  }
  IfSock s;
  if (s.fd < 0) return -1;
  return ioctl(s.fd, add ? SIOCADDRT : SIOCDELRT, &rt) < 0 ? -1 : 0;
}

// The same change as one rtnetlink request: the route (table main, metric
// as priority) is created, or replaces the one of the same destination and
// metric whatever its gateway or device, in one kernel step.
int route_replace_kernel(const char *name, int metric, const char *dst, const char *gateway,
                         const char *genmask) {
  struct rtentry rt;
  std::string dev;
  if (!make_route(rt, name, metric, dst, gateway, genmask, dev)) {
    errno = EINVAL;
    return -1;
  }
  // The addresses are taken back out of the rtentry, so this path uses the same defaults and the
  // same masked destination as the ioctl path.
  struct in_addr d, g, m;
  memcpy(&d, &reinterpret_cast<struct sockaddr_in *>(&rt.rt_dst)->sin_addr, sizeof d);
  memcpy(&g, &reinterpret_cast<struct sockaddr_in *>(&rt.rt_gateway)->sin_addr, sizeof g);
  memcpy(&m, &reinterpret_cast<struct sockaddr_in *>(&rt.rt_genmask)->sin_addr, sizeof m);
  struct rtmsg r;
  memset(&r, 0, sizeof r);
  r.rtm_family = AF_INET;
  r.rtm_dst_len = static_cast<unsigned char>(__builtin_popcount(ntohl(m.s_addr)));
  r.rtm_table = RT_TABLE_MAIN;
  r.rtm_protocol = RTPROT_BOOT;
  // Without a gateway the destination is reached directly on the link, which the narrower scope
  // tells the kernel.
  r.rtm_scope = g.s_addr ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  r.rtm_type = RTN_UNICAST;
  // CREATE is needed beside REPLACE, since a replace alone fails when there is no such route yet.
  NlMsg msg(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, &r, sizeof r);
  if (r.rtm_dst_len) msg.put(RTA_DST, &d, sizeof d);
  if (g.s_addr) msg.put(RTA_GATEWAY, &g, sizeof g);
  // No + 1 here: RTA_PRIORITY is the priority itself, so the same metric means the same route here
  // and in route_change.
  uint32_t priority = static_cast<uint32_t>(metric);
  msg.put(RTA_PRIORITY, &priority, sizeof priority);
  if (!dev.empty()) {
    // rtnetlink names devices by index. A device that does not exist ends the call before anything
    // is sent.
    uint32_t oif = if_nametoindex(dev.c_str());
    if (oif == 0) {
      errno = ENODEV;
      return -1;
    }
    msg.put(RTA_OIF, &oif, sizeof oif);
  }
  return nl_talk(msg);
}

}  // namespace

int route_replace(const char *name, int metric, const char *dst, const char *gateway,
                  const char *genmask) {
  if (record_only()) {
    struct rtentry rt;
    std::string dev;
    // rt is built only to check the arguments; routes have no mirror file, so the journal entry is
    // the whole effect.
    if (!make_route(rt, name, metric, dst, gateway, genmask, dev)) return -1;
    journal("route", route_words("replace", name, metric, dst, gateway, genmask));
    return 0;
  }
  return route_replace_kernel(name, metric, dst, gateway, genmask);
}

bool valid_ifname(std::string_view name) {
  return is_ifname(name);
}

std::vector<std::string> interface_names() {
  // Plain directory reads: std::filesystem costs the programs about 18 KB.
  std::vector<std::string> names;
  for (const auto &name : list_dir_entries("/sys/class/net")) {
    // Interfaces are directories (links to them); bonding_masters is a file.
    struct stat st;
    // stat follows links, so an entry that links to a directory counts as one.
    if (stat(root_path("/sys/class/net/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      names.push_back(name);
  }
  return names;  // sorted
}

int ifexists(const char *name) {
  if (!name || !valid_ifname(name)) return 0;
  if (sandbox_mode()) return sb_exists(name);
  return if_nametoindex(name) != 0;
}

// flags 0 takes the interface down (only IFF_UP is cleared); other flags
// are added to the current ones. A non-empty addr sets address and mask
// first (an empty mask leaves the kernel's default for the address).
int ifconfig(const char *name, int flags, const char *addr, const char *mask) {
  if (!name || !valid_ifname(name)) return -1;
  struct in_addr a = {0}, m = {0};
  bool set_addr = addr && *addr;
  bool set_mask = set_addr && mask && *mask;
  // Both texts are parsed before anything changes, so a bad mask does not leave the address half
  // set. A mask without an address is ignored.
  if (set_addr && !parse_ipv4(addr, a)) return -1;
  if (set_mask && !parse_ipv4(mask, m)) return -1;
  if (record_only()) {
    std::vector<std::string> w = {name, std::to_string(flags)};
    if (set_addr) {
      w.push_back(addr);
      if (set_mask) w.push_back(mask);
    }
    // Journaled before the existence check: a call for an interface missing from the mirror is
    // recorded and still returns -1.
    journal("ifconfig", w);
    if (!sb_exists(name)) return -1;
    // Base 0 lets strtoul read the 0x form written below; a missing file counts as 0. With IFF_UP
    // (0x1), 0x1002 becomes 0x1003, and flags 0 turns it back into 0x1002.
    unsigned long cur = strtoul(sandbox_if_read(name, "flags").c_str(), nullptr, 0);
    unsigned long nf = flags == 0 ? (cur & ~static_cast<unsigned long>(IFF_UP))
                                  : (cur | static_cast<unsigned long>(flags));
    char hex[24];
    snprintf(hex, sizeof hex, "0x%lx", nf);
    sb_write(name, "flags", hex);
    sb_write(name, "operstate", (nf & IFF_UP) ? "up" : "down");
    // The inet file holds "ADDRESS MASK". Without a mask only a trailing blank follows the
    // address, which sandbox_if_read strips, so getifnetmask then returns "".
    if (set_addr) sb_write(name, "inet", std::string(addr) + " " + (set_mask ? mask : ""));
    return 0;
  }
  IfSock s;
  if (s.fd < 0) return -1;
  struct ifreq ifr;
  if (set_addr) {
    fill_ifreq(ifr, name);
    set_sin(&ifr.ifr_addr, a);
    // The address has to go first: setting it makes the kernel choose a default mask, which would
    // overwrite one set earlier.
    if (ioctl(s.fd, SIOCSIFADDR, &ifr) < 0) return -1;
    if (set_mask && a.s_addr != 0) {
      fill_ifreq(ifr, name);
      set_sin(&ifr.ifr_netmask, m);
      if (ioctl(s.fd, SIOCSIFNETMASK, &ifr) < 0) return -1;
    }
  }
  fill_ifreq(ifr, name);
  // SIOCSIFFLAGS takes the whole flag word, so the current flags are read first; otherwise the
  // others would be lost.
  if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) return -1;
  if (flags == 0)
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
  else
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | flags);
  return ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

std::string getifaddr(const char *name) {
  if (!name || !valid_ifname(name)) return "";
  if (sandbox_mode()) {
    std::string inet = sandbox_if_read(name, "inet");
    // With no blank in the text, find gives npos and substr returns all of it.
    return inet.substr(0, inet.find(' '));
  }
  return ipv4_ioctl(name, SIOCGIFADDR);
}

// /proc/net/if_inet6 (under the sandbox root in sandbox mode): one line per
// address, "HEX32 IFINDEX PREFIXLEN SCOPE FLAGS NAME"; scope 0 is global.
std::string getifaddr6(const char *name) {
  if (!name || !valid_ifname(name)) return "";
  auto text = read_file("/proc/net/if_inet6");
  if (!text) return "";
  for (const std::string &line : split_words(*text, "\n")) {
    char hex[33], dev[IFNAMSIZ + 1];
    unsigned idx, plen, scope, flags;
    if (sscanf(line.c_str(), "%32s %x %x %x %x %16s", hex, &idx, &plen, &scope, &flags, dev) != 6) continue;
    // Link-local addresses have scope 0x20 and are skipped; the first global address in file order
    // wins. The length check keeps the 16 two-digit reads below inside hex.
    if (strcmp(dev, name) != 0 || scope != 0 || strlen(hex) != 32) continue;
    unsigned char bytes[16];
    bool ok = true;
    for (int i = 0; i < 16 && ok; i++) ok = sscanf(hex + 2 * i, "%2hhx", &bytes[i]) == 1;
    char out[INET6_ADDRSTRLEN];
    // inet_ntop gives the short form: 2001:0db8, zeros and a final 1 come out as 2001:db8::1.
    if (ok && inet_ntop(AF_INET6, bytes, out, sizeof out)) return out;
  }
  return "";
}

std::string getifnetmask(const char *name) {
  if (!name || !valid_ifname(name)) return "";
  if (sandbox_mode()) {
    std::string inet = sandbox_if_read(name, "inet");
    size_t sp = inet.find(' ');
    return sp == std::string::npos ? "" : inet.substr(sp + 1);
  }
  return ipv4_ioctl(name, SIOCGIFNETMASK);
}

std::string get_hwaddr(const char *name) {
  if (!name || !valid_ifname(name)) return "";
  if (sandbox_mode()) {
    unsigned char mac[6];
    if (!parse_mac(sandbox_if_read(name, "address").c_str(), mac)) return "";
    // The mirror keeps addresses in lower case; callers get upper case in both modes.
    return mac_text(mac, true);
  }
  struct ifreq ifr;
  fill_ifreq(ifr, name);
  IfSock s;
  if (s.fd < 0 || ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0) return "";
  return mac_text(reinterpret_cast<unsigned char *>(ifr.ifr_hwaddr.sa_data), true);
}

int set_hwaddr(const char *name, const char *mac) {
  unsigned char m[6];
  if (!name || !valid_ifname(name) || !parse_mac(mac, m)) return -1;
  if (record_only()) {
    journal("hwaddr", {name, mac_text(m, true)});
    if (!sb_exists(name)) return -1;
    sb_write(name, "address", mac_text(m, false));
    return 0;
  }
  struct ifreq ifr;
  fill_ifreq(ifr, name);
  IfSock s;
  if (s.fd < 0 || ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0) return -1;
  // The kernel refuses a hardware address whose family differs from the device's own type, so the
  // family is read first and sent back with the new address.
  sa_family_t fam = ifr.ifr_hwaddr.sa_family;
  fill_ifreq(ifr, name);
  ifr.ifr_hwaddr.sa_family = fam ? fam : ARPHRD_ETHER;
  memcpy(ifr.ifr_hwaddr.sa_data, m, 6);
  return ioctl(s.fd, SIOCSIFHWADDR, &ifr) < 0 ? -1 : 0;
}

int get_mtu(const char *name) {
  if (!name || !valid_ifname(name)) return -1;
  if (sandbox_mode()) {
    std::string t = sandbox_if_read(name, "mtu");
    return t.empty() ? -1 : atoi(t.c_str());
  }
  struct ifreq ifr;
  fill_ifreq(ifr, name);
  IfSock s;
  if (s.fd < 0 || ioctl(s.fd, SIOCGIFMTU, &ifr) < 0) return -1;
  return ifr.ifr_mtu;
}

namespace {

// Sets one number of an interface with an ioctl, or in the sandbox mirror's
// file (journaled as "<word> NAME N").
int set_if_number(const char *name, int value, const char *word, const char *file,
                  unsigned long req, void (*put)(struct ifreq &, int)) {
  if (!name || !valid_ifname(name)) return -1;
  if (record_only()) {
    journal(word, {name, std::to_string(value)});
    if (!sb_exists(name)) return -1;
    sb_write(name, file, std::to_string(value));
    return 0;
  }
  struct ifreq ifr;
  fill_ifreq(ifr, name);
  // Must follow fill_ifreq, which zeroes the structure. put stores the value in the union member
  // that belongs to req.
  put(ifr, value);
  IfSock s;
  if (s.fd < 0) return -1;
  return ioctl(s.fd, req, &ifr) < 0 ? -1 : 0;
}

}  // namespace

int set_mtu(const char *name, int mtu) {
  // Refused here, before set_if_number could journal it.
  if (mtu <= 0) return -1;
  return set_if_number(name, mtu, "mtu", "mtu", SIOCSIFMTU, [](struct ifreq &r, int v) { r.ifr_mtu = v; });
}

namespace {

// Adds one interface flag on the kernel, or in the sandbox mirror's flags
// file (journaled as "<word> NAME").
int add_if_flag(const char *name, short flag, const char *word) {
  if (!name || !valid_ifname(name)) return -1;
  if (record_only()) {
    journal(word, {name});
    if (!sb_exists(name)) return -1;
    unsigned long cur = strtoul(sandbox_if_read(name, "flags").c_str(), nullptr, 0);
    char hex[24];
    // For set_promisc, IFF_PROMISC (0x100) turns 0x1003 into 0x1103.
    snprintf(hex, sizeof hex, "0x%lx", cur | static_cast<unsigned long>(flag));
    sb_write(name, "flags", hex);
    return 0;
  }
  struct ifreq ifr;
  fill_ifreq(ifr, name);
  IfSock s;
  if (s.fd < 0 || ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) return -1;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | flag);
  return ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

}  // namespace

int set_promisc(const char *name) { return add_if_flag(name, IFF_PROMISC, "promisc"); }

int set_allmulti(const char *name) { return add_if_flag(name, IFF_ALLMULTI, "allmulti"); }

int set_txqueuelen(const char *name, int len) {
  // Unlike an MTU, a queue length of 0 is accepted.
  if (len < 0) return -1;
  return set_if_number(name, len, "txqueuelen", "tx_queue_len", SIOCSIFTXQLEN,
                       [](struct ifreq &r, int v) { r.ifr_qlen = v; });
}

int route_add(const char *name, int metric, const char *dst, const char *gateway,
              const char *genmask) {
  return route_change(true, name, metric, dst, gateway, genmask);
}

int route_del(const char *name, int metric, const char *dst, const char *gateway,
              const char *genmask) {
  return route_change(false, name, metric, dst, gateway, genmask);
}

void sandbox_add_interface(const std::string &name, const std::string &mac) {
  if (!sandbox_mode() || !valid_ifname(name)) return;
  std::string dir = sandbox_if_path(name);
  if (make_dirs(dir) != 0) return;
  unsigned char m[6];
  std::string addr;
  if (parse_mac(mac.c_str(), m)) {
    addr = mac_text(m, false);
  } else {
    // Locally administered, derived from the name so it is stable.
    unsigned h = 5381;
    // For "lo" the hash goes from 5381 to 177681 and then 5863584 (0x005978a0), which gives the
    // address 02:00:00:59:78:a0. Overflow just wraps, as h is unsigned.
    for (unsigned char c : name) h = h * 33 + c;
    unsigned char g[6] = {0x02, 0x00, static_cast<unsigned char>(h >> 24),
                          static_cast<unsigned char>(h >> 16), static_cast<unsigned char>(h >> 8),
                          static_cast<unsigned char>(h)};
    addr = mac_text(g, false);
  }
  sb_write(name.c_str(), "address", addr);
  sb_write(name.c_str(), "mtu", "1500");
  // IFF_MULTICAST and IFF_BROADCAST without IFF_UP, in agreement with the operstate below.
  sb_write(name.c_str(), "flags", "0x1002");
  sb_write(name.c_str(), "operstate", "down");
}

void sandbox_remove_interface(const std::string &name) {
  // The name becomes part of a path that is deleted with all its contents; an empty one would mean
  // the directory of all interfaces.
  if (!sandbox_mode() || !valid_ifname(name)) return;
  std::string dir = sandbox_if_path(name);
  // FTW_DEPTH visits the contents before their directory, which remove needs to find empty;
  // FTW_PHYS removes links themselves instead of following them.
  nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}
