// The rtnetlink request of netlink_internal.h.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/netlink_internal.h"

// Builds one rtnetlink request in a fixed buffer, sends it on a socket opened for that call and
// turns the answer into 0 or -1 with errno. The length in the message header ties the steps
// together: the constructor sets it, put() extends it and end() measures a nest by it. So end()
// must follow the nest's last put() and precede the next attribute outside it.
NlMsg::NlMsg(uint16_t type, uint16_t flags, const void *head, size_t head_len) {
  memset(buf, 0, sizeof buf);
  hdr()->nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(head_len));
  hdr()->nlmsg_type = type;
  hdr()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  hdr()->nlmsg_seq = 1;
  memcpy(NLMSG_DATA(hdr()), head, head_len);
}

struct rtattr *NlMsg::put(uint16_t type, const void *data, size_t len) {
  size_t off = NLMSG_ALIGN(hdr()->nlmsg_len);
  // A 4-byte value takes 8 bytes with its header. When the space runs out, the message stays as it
  // was.
  if (off + RTA_SPACE(len) > sizeof buf) return nullptr;
  auto *rta = reinterpret_cast<struct rtattr *>(buf + off);
  rta->rta_type = type;
  rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
  if (len) memcpy(RTA_DATA(rta), data, len);
  hdr()->nlmsg_len = static_cast<uint32_t>(off + RTA_SPACE(len));
  return rta;
}

void NlMsg::end(struct rtattr *nest) {
  nest->rta_len = static_cast<unsigned short>(buf + hdr()->nlmsg_len - reinterpret_cast<char *>(nest));
}

bool nl_ok(const struct nlmsghdr *h, int len) {
  return len >= static_cast<int>(sizeof *h) && h->nlmsg_len >= sizeof *h &&
         h->nlmsg_len <= static_cast<unsigned>(len);
}

int nl_talk(NlMsg &m, std::vector<char> *reply) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  struct timeval tv = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Without this flag a successful change gets no answer, and recv would wait until its timeout.
  if (!reply) m.hdr()->nlmsg_flags |= NLM_F_ACK;
  struct sockaddr_nl sa;
  memset(&sa, 0, sizeof sa);
  sa.nl_family = AF_NETLINK;
  int rc = -1;
  int err = EIO;
  if (sendto(fd, m.buf, m.hdr()->nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) >= 0) {
    std::vector<char> in(16384);
    ssize_t n = recv(fd, in.data(), in.size(), 0);
    if (n < 0) err = errno;
    if (n > 0) {
      auto *h = reinterpret_cast<struct nlmsghdr *>(in.data());
      int len = static_cast<int>(n);
      for (; nl_ok(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
          auto *e = static_cast<struct nlmsgerr *>(NLMSG_DATA(h));
          // The kernel sends negative errno values; 0 is the acknowledgement.
          err = -e->error;
          rc = e->error == 0 ? 0 : -1;
          break;
        }
        if (reply) {
          reply->assign(reinterpret_cast<char *>(h), reinterpret_cast<char *>(h) + h->nlmsg_len);
          rc = 0;
          break;
        }
      }
    }
  } else {
    err = errno;
  }
  close(fd);
  // Set after close, which may change errno itself.
  if (rc != 0) errno = err;
  return rc;
}
