// The factory defaults: the settings of a router that works out of the box.
// They are kept as plain data files in the source tree (data/defaults*.txt,
// one "key=value" per line, '#' starts a comment line) and compiled in; every
// data file whose name begins with "defaults" contributes, in name order.
#pragma once

struct nvram_tuple {
  const char *name;
  const char *value;
};

// The defaults as a null-terminated array of (name, value) pairs, in file
// order. A key given again in a later file takes the later value, at the
// place of its first appearance. Released with free_defaults().
const nvram_tuple *load_defaults(void);
void free_defaults(void);

// The factory-default administrator credentials (MD5-crypt texts) are the
// build options ROUTER_ADMIN_USER_HASH and ROUTER_ADMIN_PASSWD_HASH.
#if !defined(ROUTER_ADMIN_USER_HASH) || !defined(ROUTER_ADMIN_PASSWD_HASH)
#error "the build defines the factory-default administrator hashes"
#endif
