// A small rtnetlink request of our own, shared by the interface, route and
// bridge calls of platform/: one message with a family header and
// attributes, sent and acknowledged (or answered) on a fresh socket.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct NlMsg {
  alignas(NLMSG_ALIGNTO) char buf[512];
  struct nlmsghdr *hdr() { return reinterpret_cast<struct nlmsghdr *>(buf); }
  // A request of type with flags (NLM_F_REQUEST is added) whose family
  // header (ifinfomsg, rtmsg, ...) is the head_len bytes at head.
  NlMsg(uint16_t type, uint16_t flags, const void *head, size_t head_len);
  // Appends an attribute; nullptr when it does not fit.
  struct rtattr *put(uint16_t type, const void *data, size_t len);
  // Closes a nested attribute opened with put(type | NLA_F_NESTED, nullptr, 0).
  void end(struct rtattr *nest);
};

// NLMSG_OK without its comparison of mixed signs.
bool nl_ok(const struct nlmsghdr *h, int len);

// Sends the request and waits (at most 2 s) for its acknowledgement, or,
// with reply non-null, copies the first answer there. 0 on success, else -1
// with errno set (the kernel's error for a refused request).
int nl_talk(NlMsg &m, std::vector<char> *reply = nullptr);
