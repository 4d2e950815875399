// The 802.11s mesh routing parameters (mesh_params) and the VHT capability
// string of an interface (vhtcaps).
#pragma once

// Applies every mesh parameter to a mesh interface, in iw's order.
void set_mesh_params(const char *ifname);
// One parameter: `<ifname>_<name>` (def stored when unset), through iw.
void set_mesh_param(const char *ifname, const char *name, const char *def);
