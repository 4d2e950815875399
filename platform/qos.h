// The QoS helper layer: the queueing tree on the shaping devices, the
// packet marks of the priority levels and the classes of single clients.
//
// Its calls do not act themselves: they add tc commands (argument words)
// and mangle rules (rule-file lines) to a QosPlan, which the QoS start
// applies through the effects seam (qos_run_tc here; the rule lines are
// loaded with the firewall's rule-set tools). So the whole QoS build is a
// pure function of the settings that tests can read, and a sandbox run
// journals every tc command it would run.
//
// The tree on a device (rate R kbit/s): root qdisc 1: (htb or hfsc, default
// class 1:30), the device class 1:1 at R, and under it the five priority
// classes 1:100, 1:10, 1:20, 1:30 and 1:40 (shares 30, 25, 20, 15 and 10
// per cent of R, each allowed up to R, in that priority order), each with
// a leaf queue of the chosen discipline. A client with class number n gets
// the class 1:n under 1:1 at its own rate and under it the five classes
// 1:n+1 .. 1:n+5 for the levels 100, 10, 20, 30 and 40, reached through fw
// filters on their marks. Class numbers are written in decimal digits,
// which tc reads as hexadecimal minors: each number keeps its own class.
#pragma once

#include <string>
#include <vector>

struct QosPlan {
  std::vector<std::vector<std::string>> tc;  // tc commands, in order
  std::vector<std::string> rules4, rules6;   // mangle rule lines ("-A CHAIN ...")
  bool ipv6 = false;                         // IPv6 filters and rules too
  // The shaping devices of init_qos: name, rate (kbit/s), and whether it
  // shapes upload (the rate a client's first number gives) or download.
  struct Device {
    std::string name;
    long rate;
    bool upload;
  };
  std::vector<Device> devices;
  std::string tree = "htb";  // "htb" or "hfsc"
  std::string leaf;          // leaf discipline (svqos_aqd)
  int mtu = 1500;
};

// The mark text "0xV/0xffff" of priority level (or class mark) n, in the
// QoS field of the packet mark; "" when n does not fit it.
std::string qos_nfmark(long n);
// The mark value (what 1) or mask (what 2) of class number n, as tc's u32
// mark match takes them.
std::string get_tcfmark(long n, int what);
// The MTU the tree is built for: wan_mtu when it is 576..9000, else 1500.
int get_mtu_val();

// The queueing tree. dev: the WAN device ("xx": none); imq1 nullptr shapes
// upload on dev and download on imq0, else download on imq0 and upload on
// imq1 (the LAN side). Rates in kbit/s. Each device's old root qdisc is
// deleted first, so a rebuilt tree replaces the old one whole.
void init_qos(QosPlan &plan, const char *type, long uplink, long downlink, const char *dev, int mtu,
              const char *imq0, const char *leaf, const char *imq1);
// The root qdiscs of these devices deleted (nullptr and "xx" are skipped).
void deinit_qos(QosPlan &plan, const char *dev, const char *imq0, const char *imq1);

// The classes of one client or device under class number n: a is its
// upload rate, b its download rate (kbit/s; 0: the device's whole rate), c
// its LAN rate (kept for the front end; not shaped here) and d the level
// its unmatched traffic takes. False (nothing added) when n leaves no room
// for its five classes.
bool add_client_classes(QosPlan &plan, long n, long a, long b, long c, long d);
// The class mark of a level inside client class n (levels 100, 10, 20, 30,
// 40 give n+1 .. n+5; any other level n+3).
long client_level_mark(long n, long level);
// The match words of one service entry ("-p tcp -m tcp --dport 80", ...):
// one list per rule; empty when the kind gives no rule. l7 and p2p kinds
// ask the caller to load their modules (l7_used, p2p_used).
struct ServiceMatch {
  std::vector<std::string> rules;  // match words, each a whole rule's matches
  bool l7 = false, p2p = false;
};
// kind is tested by substring ("udp", "tcp", "both", "l7", "p2p"); ports
// are those of --dport and --sport. The caller has checked the values.
ServiceMatch qos_service_matches(const std::string &name, const std::string &kind,
                                 const std::string &ports);
// The classification of one service for a client: rules marking its
// packets to the class of level inside client class n while they still
// carry the unclassified mark. By MAC address (FILTER_IN, also IPv6), by
// address (FILTER_IN and FILTER_OUT, source and destination, IPv4 only) or
// inside a device's own chain (also IPv6).
void add_client_mac_srvfilter(QosPlan &plan, const std::string &name, const std::string &kind,
                              const std::string &ports, long level, long n, const std::string &mac);
void add_client_ip_srvfilter(QosPlan &plan, const std::string &name, const std::string &kind,
                             const std::string &ports, long level, long n, const std::string &addr);
void add_client_dev_srvfilter(QosPlan &plan, const std::string &name, const std::string &kind,
                              const std::string &ports, long level, long n,
                              const std::string &chain);

// Runs the plan's tc commands in order; failures are ignored (a device that
// is missing, a discipline the kernel lacks).
void qos_run_tc(const QosPlan &plan);
