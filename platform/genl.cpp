// The generic-netlink request layer of genl.h.
#include "platform/genl.h"

#include <linux/genetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

// A request: netlink header, generic header and attributes.
struct GenlReq {
  alignas(NLMSG_ALIGNTO) char buf[256];
  size_t len = 0;
  GenlReq(uint16_t type, uint16_t flags, uint8_t cmd, uint32_t seq) {
    memset(buf, 0, sizeof buf);
    auto *h = reinterpret_cast<struct nlmsghdr *>(buf);
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_seq = seq;
    auto *g = reinterpret_cast<struct genlmsghdr *>(buf + NLMSG_HDRLEN);
    g->cmd = cmd;
    g->version = 1;
    // The attributes start after both headers, at 16 + 4 = 20 bytes.
    len = NLMSG_HDRLEN + GENL_HDRLEN;
  }
  void put(uint16_t type, const void *data, size_t n) {
    if (len + NLA_ALIGN(NLA_HDRLEN + n) > sizeof buf) return;
    auto *a = reinterpret_cast<struct nlattr *>(buf + len);
    a->nla_type = type;
    // nla_len counts the header and the bare payload, while len moves on to the next multiple of
    // four: a 5-byte payload has nla_len 9 and takes 12 bytes.
    a->nla_len = static_cast<uint16_t>(NLA_HDRLEN + n);
    memcpy(buf + len + NLA_HDRLEN, data, n);
    len += NLA_ALIGN(NLA_HDRLEN + n);
  }
  int send(int fd) {
    // The total is known only once the attributes are in. The zeroed address below has port 0,
    // which is the kernel.
    reinterpret_cast<struct nlmsghdr *>(buf)->nlmsg_len = static_cast<uint32_t>(len);
    struct sockaddr_nl sa;
    memset(&sa, 0, sizeof sa);
    sa.nl_family = AF_NETLINK;
    return sendto(fd, buf, len, 0, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 ? -1 : 0;
  }
};

// Walks the messages of one buffer: cb for each reply of the family; 1
// when the dump ended (done or error), 0 when more are to come, -1 on an
// error message.
int walk(const char *data, size_t n, uint16_t family, unl_callback cb, void *arg) {
  size_t off = 0;
  while (n - off >= NLMSG_HDRLEN) {
    auto *h = reinterpret_cast<const struct nlmsghdr *>(data + off);
    // A length below the header size, such as 0, might never move off forward, so it ends the
    // walk, as does one reaching past the buffer.
    if (h->nlmsg_len < NLMSG_HDRLEN || h->nlmsg_len > n - off) return -1;
    if (h->nlmsg_type == NLMSG_DONE) return 1;
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len >= NLMSG_HDRLEN + sizeof(struct nlmsgerr)) {
        auto *e = reinterpret_cast<const struct nlmsgerr *>(data + off + NLMSG_HDRLEN);
        // An error message with code 0 is an acknowledgement and ends the exchange well.
        if (e->error == 0) return 1;
      }
      return -1;
    }
    // A family of 0 takes replies of any type; otherwise a message of another family is passed
    // over.
    if ((family == 0 || h->nlmsg_type == family) && h->nlmsg_len >= NLMSG_HDRLEN + GENL_HDRLEN)
      cb(data + off + NLMSG_HDRLEN + GENL_HDRLEN, h->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, arg);
    // The answer to a request that is not a dump is one message.
    if (!(h->nlmsg_flags & NLM_F_MULTI)) return 1;
    off += NLMSG_ALIGN(h->nlmsg_len);
    // The padding after the last message may be absent; without this check n - off would wrap to a
    // huge value.
    if (off > n) break;
  }
  return 0;
}

struct FamilyArg {
  uint16_t id = 0;
};

void family_reply(const void *attrs, size_t len, void *arg) {
  const struct nlattr *tb[CTRL_ATTR_MAX + 1];
  nlattr_parse(tb, CTRL_ATTR_MAX, attrs, len);
  if (tb[CTRL_ATTR_FAMILY_ID])
    static_cast<FamilyArg *>(arg)->id = static_cast<uint16_t>(nlattr_uint(tb[CTRL_ATTR_FAMILY_ID]));
}

// Sends req and reads replies until the dump (or the answer) ends.
int exchange(unl *h, GenlReq &req, uint16_t family, unl_callback cb, void *arg) {
  if (req.send(h->fd) != 0) return -1;
  std::vector<char> in(65536);
  for (;;) {
    ssize_t n = recv(h->fd, in.data(), in.size(), 0);
    // The receive timeout set in unl_genl_init also ends up here, as a recv result of -1.
    if (n <= 0) return -1;
    int r = walk(in.data(), static_cast<size_t>(n), family, cb, arg);
    if (r != 0) return r > 0 ? 0 : -1;
  }
}

}  // namespace

// tb needs max + 1 slots. The pointers filled in lead into data, so they last only as long as it
// does; for replies that means within the callback, since exchange reuses its buffer.
bool nlattr_parse(const struct nlattr *tb[], int max, const void *data, size_t len) {
  for (int i = 0; i <= max; i++) tb[i] = nullptr;
  const char *p = static_cast<const char *>(data);
  size_t off = 0;
  while (len - off >= NLA_HDRLEN) {
    auto *a = reinterpret_cast<const struct nlattr *>(p + off);
    if (a->nla_len < NLA_HDRLEN || a->nla_len > len - off) return false;
    // The mask removes the nested and byte-order flag bits, which would otherwise push the type
    // past max.
    int type = a->nla_type & NLA_TYPE_MASK;
    if (type <= max) tb[type] = a;
    off += NLA_ALIGN(a->nla_len);
    if (off > len) break;
  }
  return true;
}

uint64_t nlattr_uint(const struct nlattr *a) {
  if (!a) return 0;
  size_t n = nlattr_len(a);
  if (n == 1) return *static_cast<const uint8_t *>(nlattr_data(a));
  if (n == 2 || n == 3) {
    uint16_t v;
    memcpy(&v, nlattr_data(a), 2);
    return v;
  }
  if (n >= 4 && n < 8) {
    uint32_t v;
    memcpy(&v, nlattr_data(a), 4);
    return v;
  }
  uint64_t v;
  memcpy(&v, nlattr_data(a), 8);
  return v;
}

int unl_genl_init(unl *h, const char *family) {
  *h = unl{};
  if (sandbox_mode()) {
    h->sandbox = true;
    return 0;
  }
  h->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (h->fd < 0) return -1;
  struct timeval tv = {5, 0};
  setsockopt(h->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Family ids are handed out at run time, so the kernel's control family, whose own id is fixed,
  // is asked first. The name goes with its NUL.
  GenlReq req(GENL_ID_CTRL, 0, CTRL_CMD_GETFAMILY, ++h->seq);
  req.put(CTRL_ATTR_FAMILY_NAME, family, strlen(family) + 1);
  FamilyArg fa;
  if (exchange(h, req, GENL_ID_CTRL, family_reply, &fa) != 0 || fa.id == 0) {
    unl_free(h);
    return -1;
  }
  h->family = fa.id;
  return 0;
}

void unl_free(unl *h) {
  if (h->fd >= 0) close(h->fd);
  h->fd = -1;
}

int unl_request(unl *h, uint8_t command, uint16_t attr, uint32_t value, unl_callback cb, void *arg) {
  if (h->sandbox) {
    auto text = read_file("/.sandbox/nl80211." + std::to_string(command));
    if (!text) return 0;
    // The stored messages may carry any family id, hence the 0. One without NLM_F_MULTI ends the
    // walk, and reaching the end of the file without a done message counts as success.
    return walk(text->data(), text->size(), 0, cb, arg) < 0 ? -1 : 0;
  }
  if (h->fd < 0) return -1;
  GenlReq req(h->family, NLM_F_DUMP, command, ++h->seq);
  if (attr) req.put(attr, &value, sizeof value);
  return exchange(h, req, h->family, cb, arg);
}
