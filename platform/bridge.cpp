// Bridge control on the kernel: the bridge ioctls create and delete bridges
// and add and remove ports; rtnetlink sets the bridge and port attributes
// (so nothing depends on /sys showing the right network namespace). In
// sandbox mode the calls are journaled and mirrored in DIR/sys/class/net.
#include "platform/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netif_internal.h"
#include "platform/netlink_internal.h"
#include "platform/utils.h"

namespace {

constexpr const char *kTag = "bridge";

// ---- Names. ----

bool names_ok(const char *what, const char *bridge, const char *port = "") {
  // An empty port passes, since bridge-only calls leave it at its default. Calls that need a port
  // therefore test for an empty one themselves. A null bridge or port is refused before anything
  // reads it.
  if (bridge && valid_ifname(bridge) && port && (!*port || valid_ifname(port))) return true;
  ost_loginfo(kTag, "%s: refused interface name", what);
  return false;
}

// ---- Sandbox mirror. ----

std::string net_dir(const std::string &name) { return sandbox_if_path(name); }

// stat follows symbolic links, so a link to a directory counts as one.
bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component of a link's target, read as text without resolving it: a master link holding
// "../br0" gives "br0". A missing path or a plain file gives "", which callers take as "no link".
std::string link_base(const std::string &path) {
  char buf[256];
  // readlink adds no terminator; asking for one byte less than the buffer leaves room for the NUL
  // set below.
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  const char *s = strrchr(buf, '/');
  return s ? s + 1 : buf;
}

// The names are gathered before any is returned, so sb_delbr can remove entries from the directory
// while it goes through the list. A directory that cannot be opened gives an empty list.
std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The "bridge" subdirectory made by sb_addbr marks a bridge. A port's own "bridge" link lies one
// level deeper, in brport, so a port is not mistaken for one.
bool sb_is_bridge(const std::string &bridge) { return is_dir(net_dir(bridge) + "/bridge"); }

// Membership is read from the port's master link, not from the bridge's brif directory, so both
// must be kept in step by sb_addif and sb_detach.
bool sb_is_port_of(const std::string &bridge, const std::string &port) {
  return sb_is_bridge(bridge) && link_base(net_dir(port) + "/master") == bridge;
}

// Undoes sb_addif without checking membership, which is left to the caller. Failed unlinks are
// ignored, so entries already gone do no harm.
void sb_detach(const std::string &bridge, const std::string &port) {
  unlink((net_dir(bridge) + "/brif/" + port).c_str());
  unlink((net_dir(port) + "/master").c_str());
  std::string bp = net_dir(port) + "/brport";
  for (const char *f : {"bridge", "priority", "path_cost", "hairpin_mode", "state"})
    unlink((bp + "/" + f).c_str());
  // rmdir takes only an empty directory, so each file that sb_addif or sb_port_attr puts into
  // brport must be in the list above, or brport stays behind.
  rmdir(bp.c_str());
}

int sb_addbr(const std::string &bridge) {
  // Any interface of that name blocks the new bridge, not just another bridge.
  if (is_dir(net_dir(bridge))) return -1;
  sandbox_add_interface(bridge);
  std::string d = net_dir(bridge);
  make_dirs(d + "/bridge");
  make_dirs(d + "/brif");
  put_line(d + "/bridge/stp_state", "0");
  // Times are mirrored in the kernel's hundredths of a second: 2000 is 20 seconds, and the 1500
  // below is 15.
  put_line(d + "/bridge/max_age", "2000");
  put_line(d + "/bridge/forward_delay", "1500");
  put_line(d + "/bridge/priority", "32768");
  return 0;
}

int sb_delbr(const std::string &bridge) {
  if (!sb_is_bridge(bridge)) return -1;
  // Ports are released before the bridge goes. Otherwise their master links would still name it,
  // and sb_addif would refuse to put them into another bridge.
  for (const std::string &port : dir_entries(net_dir(bridge) + "/brif")) sb_detach(bridge, port);
  sandbox_remove_interface(bridge);
  return 0;
}

int sb_addif(const std::string &bridge, const std::string &port) {
  if (!sb_is_bridge(bridge) || !is_dir(net_dir(port)) || sb_is_bridge(port)) return -1;
  // A port has one master at most, so it must be taken out first; adding it again to the bridge it
  // is already in fails too.
  if (!link_base(net_dir(port) + "/master").empty()) return -1;
  std::string bp = net_dir(port) + "/brport";
  make_dirs(bp);
  put_line(bp + "/priority", "32");
  put_line(bp + "/path_cost", "100");
  put_line(bp + "/hairpin_mode", "0");
  put_line(bp + "/state", "3");
  // Link targets are relative to the directory holding the link: from eth0/brport, "../../br0"
  // reaches br0, while from eth0 itself "../br0" does. The last component must stay the bridge's
  // name, as link_base reads membership from it.
  symlink(("../../" + bridge).c_str(), (bp + "/bridge").c_str());
  symlink(("../" + bridge).c_str(), (net_dir(port) + "/master").c_str());
  symlink(("../../" + port + "/brport").c_str(), (net_dir(bridge) + "/brif/" + port).c_str());
  return 0;
}

int sb_bridge_attr(const std::string &bridge, const char *file, const std::string &value) {
  if (!sb_is_bridge(bridge)) return -1;
  put_line(net_dir(bridge) + "/bridge/" + file, value);
  return 0;
}

int sb_port_attr(const std::string &bridge, const std::string &port, const char *file,
                 const std::string &value) {
  if (!sb_is_port_of(bridge, port)) return -1;
  put_line(net_dir(port) + "/brport/" + file, value);
  return 0;
}

// ---- Kernel: bridge ioctls. ----

int bridge_ioctl(unsigned long req, const char *bridge, const char *port) {
  // The socket carries no data; the bridge ioctls just need a descriptor to be issued on.
  int fd = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  // Adding or removing a port takes an ifreq with the bridge's name and the port's index; creating
  // or deleting a bridge takes the bare name.
  if (port) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // The copy leaves out the NUL, which the zeroed buffer supplies, so the name must be shorter
    // than IFNAMSIZ.
    memcpy(ifr.ifr_name, bridge, strlen(bridge));
    ifr.ifr_ifindex = static_cast<int>(if_nametoindex(port));
    // Index 0 means there is no such interface; the ioctl is skipped and errno stays as the lookup
    // left it.
    rc = ifr.ifr_ifindex == 0 ? -1 : ioctl(fd, req, &ifr);
  } else {
    char name[IFNAMSIZ] = {};
    memcpy(name, bridge, strlen(bridge));
    rc = ioctl(fd, req, name);
  }
  // close may overwrite errno, which br_del_bridge tests for EBUSY and result() puts into the log.
  int err = errno;
  close(fd);
  errno = err;
  return rc < 0 ? -1 : 0;
}

// ---- Kernel: rtnetlink. ----

// An RTM_*LINK request for interface ifindex.
NlMsg link_msg(uint16_t type, uint8_t family, int ifindex) {
  struct ifinfomsg ifi;
  memset(&ifi, 0, sizeof ifi);
  ifi.ifi_family = family;
  ifi.ifi_index = ifindex;
  return NlMsg(type, 0, &ifi, sizeof ifi);
}

// One attribute inside the bridge's link data (IFLA_INFO_DATA).
int nl_bridge_attr(const char *bridge, uint16_t attr, const void *data, size_t len) {
  int idx = static_cast<int>(if_nametoindex(bridge));
  if (idx == 0) return -1;
  NlMsg m = link_msg(RTM_NEWLINK, AF_UNSPEC, idx);
  // The nesting is link info { kind "bridge", data { attr } }. The kernel uses the kind to choose
  // who parses the data, so both are sent even for a single attribute.
  struct rtattr *info = m.put(IFLA_LINKINFO | NLA_F_NESTED, nullptr, 0);
  // Length 6 is the word without its NUL.
  m.put(IFLA_INFO_KIND, "bridge", 6);
  struct rtattr *data_nest = m.put(IFLA_INFO_DATA | NLA_F_NESTED, nullptr, 0);
  // The length must be the width the kernel expects for this attribute: callers pass 32 bits for
  // the STP state and the times, 16 for the priority.
  m.put(attr, data, len);
  // Nests are closed innermost first, so that the outer length covers the finished inner one.
  m.end(data_nest);
  m.end(info);
  return nl_talk(m);
}

// Asks the kernel for the port's link and turns its IFLA_MASTER index into a name. No such port, a
// failed query and a port without a master all give "".
std::string kernel_master(const char *port) {
  int idx = static_cast<int>(if_nametoindex(port));
  if (idx == 0) return "";
  NlMsg m = link_msg(RTM_GETLINK, AF_UNSPEC, idx);
  std::vector<char> reply;
  // The reply must hold at least the netlink header and the ifinfomsg before either is read.
  if (nl_talk(m, &reply) != 0 || reply.size() < NLMSG_LENGTH(sizeof(struct ifinfomsg))) return "";
  auto *h = reinterpret_cast<struct nlmsghdr *>(reply.data());
  if (h->nlmsg_type != RTM_NEWLINK) return "";
  auto *ifi = static_cast<struct ifinfomsg *>(NLMSG_DATA(h));
  int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *ifi));
  // RTA_NEXT lowers len by each attribute's aligned size, and RTA_OK ends the walk once no whole
  // attribute is left.
  for (struct rtattr *a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == IFLA_MASTER && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
      uint32_t mi;
      memcpy(&mi, RTA_DATA(a), sizeof mi);
      char name[IF_NAMESIZE] = {};
      // The lookup can fail if the master disappears after the reply; the port then counts as
      // having none.
      return if_indextoname(mi, name) ? name : "";
    }
  }
  return "";
}

// One bridge-port attribute (IFLA_PROTINFO of an AF_BRIDGE link change),
// only when the port belongs to that bridge.
int nl_port_attr(const char *bridge, const char *port, uint16_t attr, const void *data, size_t len) {
  if (kernel_master(port) != bridge) return -1;
  // The AF_BRIDGE family sends the request to the kernel's bridge code, which reads port
  // attributes from IFLA_PROTINFO.
  NlMsg m = link_msg(RTM_SETLINK, AF_BRIDGE, static_cast<int>(if_nametoindex(port)));
  struct rtattr *nest = m.put(IFLA_PROTINFO | NLA_F_NESTED, nullptr, 0);
  m.put(attr, data, len);
  m.end(nest);
  return nl_talk(m);
}

// Bridge times are given to the kernel in hundredths of a second.
uint32_t centiseconds(int seconds) { return static_cast<uint32_t>(seconds < 0 ? 0 : seconds) * 100U; }

// Passes rc through and logs a failure with errno, so nothing may disturb errno between the
// failing call and this one. A null port leaves the port out of the message.
int result(const char *what, const char *bridge, const char *port, int rc) {
  if (rc != 0 && !record_only())
    ost_loginfo(kTag, "%s %s%s%s failed: %s", what, bridge, port ? " " : "", port ? port : "",
                strerror(errno));
  return rc;
}

}  // namespace

int br_add_bridge(const char *bridge) {
  if (!names_ok("addbr", bridge)) return -1;
  if (record_only()) {
    // Journaled before the mirror is tried, so the journal also shows calls that the mirror then
    // refuses.
    journal("bridge", {"addbr", bridge});
    return sb_addbr(bridge);
  }
  return result("addbr", bridge, nullptr, bridge_ioctl(SIOCBRADDBR, bridge, nullptr));
}

int br_del_bridge(const char *bridge) {
  if (!names_ok("delbr", bridge)) return -1;
  if (record_only()) {
    journal("bridge", {"delbr", bridge});
    return sb_delbr(bridge);
  }
  int rc = bridge_ioctl(SIOCBRDELBR, bridge, nullptr);
  // Only EBUSY leads to a second try, and only to one; other errors go straight to the log.
  if (rc != 0 && errno == EBUSY) {
    // The kernel deletes only bridges that are down.
    ifconfig(bridge, 0, nullptr, nullptr);
    rc = bridge_ioctl(SIOCBRDELBR, bridge, nullptr);
  }
  return result("delbr", bridge, nullptr, rc);
}

int br_add_interface(const char *bridge, const char *port) {
  // The empty-port test must come after names_ok, which has already turned away a null port.
  if (!names_ok("addif", bridge, port) || !*port) return -1;
  if (record_only()) {
    journal("bridge", {"addif", bridge, port});
    return sb_addif(bridge, port);
  }
  return result("addif", bridge, port, bridge_ioctl(SIOCBRADDIF, bridge, port));
}

int br_del_interface(const char *bridge, const char *port) {
  if (!names_ok("delif", bridge, port) || !*port) return -1;
  if (record_only()) {
    journal("bridge", {"delif", bridge, port});
    // sb_detach removes the master link whichever bridge it names. Without this test, taking eth1
    // out of br0 would also cut it loose from br1.
    if (!sb_is_port_of(bridge, port)) return -1;
    sb_detach(bridge, port);
    return 0;
  }
  return result("delif", bridge, port, bridge_ioctl(SIOCBRDELIF, bridge, port));
}

int br_set_stp_state(const char *bridge, int on) {
  if (!names_ok("stp", bridge)) return -1;
  uint32_t v = on ? 1 : 0;
  if (record_only()) {
    journal("bridge", {"stp", bridge, on ? "on" : "off"});
    return sb_bridge_attr(bridge, "stp_state", std::to_string(v));
  }
  return result("stp", bridge, nullptr, nl_bridge_attr(bridge, IFLA_BR_STP_STATE, &v, sizeof v));
}

int br_set_bridge_max_age(const char *bridge, int seconds) {
  if (!names_ok("setmaxage", bridge)) return -1;
  // 20 seconds become 2000 and a negative time becomes 0. The journal keeps the seconds as given;
  // the mirror and the kernel get the converted value.
  uint32_t v = centiseconds(seconds);
  if (record_only()) {
    journal("bridge", {"setmaxage", bridge, std::to_string(seconds)});
    return sb_bridge_attr(bridge, "max_age", std::to_string(v));
  }
  return result("setmaxage", bridge, nullptr, nl_bridge_attr(bridge, IFLA_BR_MAX_AGE, &v, sizeof v));
}

int br_set_bridge_forward_delay(const char *bridge, int seconds) {
  if (!names_ok("setfd", bridge)) return -1;
  uint32_t v = centiseconds(seconds);
  if (record_only()) {
    journal("bridge", {"setfd", bridge, std::to_string(seconds)});
    return sb_bridge_attr(bridge, "forward_delay", std::to_string(v));
  }
  return result("setfd", bridge, nullptr,
                nl_bridge_attr(bridge, IFLA_BR_FORWARD_DELAY, &v, sizeof v));
}

int br_set_bridge_prio(const char *bridge, int priority) {
  if (!names_ok("setbridgeprio", bridge)) return -1;
  // Checked before the cast to 16 bits, where 65536 would wrap to 0, the value most preferred in
  // electing the root bridge.
  if (priority < 0 || priority > 65535) return -1;
  uint16_t v = static_cast<uint16_t>(priority);
  if (record_only()) {
    journal("bridge", {"setbridgeprio", bridge, std::to_string(priority)});
    return sb_bridge_attr(bridge, "priority", std::to_string(v));
  }
  return result("setbridgeprio", bridge, nullptr,
                nl_bridge_attr(bridge, IFLA_BR_PRIORITY, &v, sizeof v));
}

int br_set_port_prio(const char *bridge, const char *port, int priority) {
  if (!names_ok("setportprio", bridge, port) || !*port) return -1;
  // The kernel keeps a port's priority in six bits, hence 0 to 63.
  if (priority < 0 || priority > 63) {
    ost_loginfo(kTag, "setportprio %s %s: priority %d out of range", bridge, port, priority);
    return -1;
  }
  uint16_t v = static_cast<uint16_t>(priority);
  if (record_only()) {
    journal("bridge", {"setportprio", bridge, port, std::to_string(priority)});
    return sb_port_attr(bridge, port, "priority", std::to_string(v));
  }
  return result("setportprio", bridge, port, nl_port_attr(bridge, port, IFLA_BRPORT_PRIORITY, &v, sizeof v));
}

int br_set_port_hairpin(const char *bridge, const char *port, int on) {
  if (!names_ok("hairpin", bridge, port) || !*port) return -1;
  // The hairpin attribute is a single byte, unlike the 32-bit STP state.
  uint8_t v = on ? 1 : 0;
  if (record_only()) {
    journal("bridge", {"hairpin", bridge, port, on ? "on" : "off"});
    return sb_port_attr(bridge, port, "hairpin_mode", std::to_string(v));
  }
  return result("hairpin", bridge, port, nl_port_attr(bridge, port, IFLA_BRPORT_MODE, &v, sizeof v));
}

int br_set_port_stp(const char *bridge, const char *port, int value) {
  if (!names_ok("setportstp", bridge, port) || !*port) return -1;
  if (record_only()) journal("bridge", {"setportstp", bridge, port, std::to_string(value)});
  // Nothing is changed in either mode: the answer depends on whether the port belongs to the
  // bridge and on the value asked for. Zero is refused; any other value succeeds for a member.
  bool member = record_only() ? sb_is_port_of(bridge, port) : kernel_master(port) == bridge;
  if (!member) return -1;
  if (value == 0) {
    ost_loginfo(kTag, "setportstp %s %s: the bridge has no per-port spanning-tree switch", bridge, port);
    return -1;
  }
  return 0;  // every port of a bridge takes part in its spanning tree
}

int br_set_path_cost(const char *bridge, const char *port, int cost) {
  if (!names_ok("setpathcost", bridge, port) || !*port) return -1;
  // Refused before the unsigned cast, which would turn -1 into a huge cost. No upper limit is
  // applied here, so the mirror stores any positive cost.
  if (cost < 1) return -1;
  uint32_t v = static_cast<uint32_t>(cost);
  if (record_only()) {
    journal("bridge", {"setpathcost", bridge, port, std::to_string(cost)});
    return sb_port_attr(bridge, port, "path_cost", std::to_string(v));
  }
  return result("setpathcost", bridge, port, nl_port_attr(bridge, port, IFLA_BRPORT_COST, &v, sizeof v));
}

// "" stands for a null or refused name as well as for a port that is in no bridge.
std::string br_port_master(const char *port) {
  if (!port || !valid_ifname(port)) return "";
  if (sandbox_mode()) return link_base(net_dir(port) + "/master");
  return kernel_master(port);
}
