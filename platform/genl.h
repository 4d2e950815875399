// A thin generic-netlink request layer of our own for nl80211 (the scan
// results and the channel survey), in the shape of the unl calls: a
// handle bound to a family, one dump request at a time, and a callback for
// each reply. Attributes are read with nlattr_parse, which checks every
// length against the data it lies in.
//
// In sandbox mode no socket is opened: the replies of command CMD are the
// netlink messages stored one after the other in DIR/.sandbox/nl80211.CMD
// (no file: no replies), so tests can give a scan.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

struct unl {
  int fd = -1;
  uint16_t family = 0;
  uint32_t seq = 0;
  bool sandbox = false;
};

// Opens the handle and looks the family up. 0 on success.
int unl_genl_init(unl *h, const char *family);
void unl_free(unl *h);
// Sends command as a dump request carrying the 32-bit attribute (type
// attr, value; attr 0: none); calls cb with each reply's attributes (after the generic
// header) until the dump ends. 0 when the dump ended normally.
using unl_callback = void (*)(const void *attrs, size_t len, void *arg);
int unl_request(unl *h, uint8_t command, uint16_t attr, uint32_t value, unl_callback cb, void *arg);

// Fills tb[0..max] with the attributes of data (a later one of a type
// replaces an earlier one; types above max are skipped). False when an
// attribute's length does not fit in what remains (the rest is dropped).
bool nlattr_parse(const struct nlattr *tb[], int max, const void *data, size_t len);
// An attribute's payload and its length.
inline const void *nlattr_data(const struct nlattr *a) {
  return reinterpret_cast<const char *>(a) + NLA_HDRLEN;
}
inline size_t nlattr_len(const struct nlattr *a) { return a->nla_len - NLA_HDRLEN; }
// An unsigned value of at most 8 bytes (little or native order as the
// kernel writes it: native), taking the bytes present; 0 when absent.
uint64_t nlattr_uint(const struct nlattr *a);
