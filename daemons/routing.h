// Dynamic routing: the files of the routing suite's daemons (zebra, OSPF,
// OSPFv3, BGP, RIP) and of the OLSR mesh daemon, from a stored custom text
// or from the router's settings; their starts; saving the daemons' running
// configuration back into the store.
#pragma once

#include <string>

#include "platform/conf_file.h"

inline constexpr const char *kZebraConf = "/tmp/zebra.conf";
inline constexpr const char *kOspfdConf = "/tmp/ospfd.conf";
inline constexpr const char *kOspf6dConf = "/tmp/ospf6d.conf";
inline constexpr const char *kBgpdConf = "/tmp/bgpd.conf";
inline constexpr const char *kRipdConf = "/tmp/ripd.conf";
inline constexpr const char *kOlsrdConf = "/tmp/olsrd.conf";

// Each file's builder. With the daemon's "_copt" key 1 the file is its
// stored text ("_conf") as it stands; otherwise it is generated, and values
// that fail their checks are left out (left_out). The OSPF file reads the
// interfaces (their names and which are bridges) besides the settings.
ConfFile build_zebra_conf();
ConfFile build_ospfd_conf();
ConfFile build_ospf6d_conf();
ConfFile build_bgpd_conf();
ConfFile build_ripd_conf();
ConfFile build_olsrd_conf();

// Writes the zebra file and the OSPF file; 0, or the error number of the
// write that failed.
int write_ospf_config();
