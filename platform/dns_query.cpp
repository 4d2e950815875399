// A-record lookups over UDP: one query per server, the answer parsed with
// every offset checked against the received length.
#include "platform/dns_query.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/sandbox.h"

namespace {

// The query for name (type A, class IN, recursion desired); empty when name
// is not a host name that fits a query.
std::vector<unsigned char> build_query(uint16_t id, const std::string &name) {
  std::vector<unsigned char> q = {static_cast<unsigned char>(id >> 8),
                                  static_cast<unsigned char>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  if (name.empty() || name.size() > 253) return {};
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    size_t len = dot - start;
    if (len == 0 || len > 63) return {};
    q.push_back(static_cast<unsigned char>(len));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  for (unsigned char c : {0, 0, 1, 0, 1}) q.push_back(c);  // root, type A, class IN
  return q;
}

// Moves p past the name at p (labels, ending in a zero or in a compression
// pointer); false when it runs past the end.
bool skip_name(const unsigned char *r, size_t got, size_t &p) {
  while (p < got) {
    unsigned char c = r[p];
    if ((c & 0xc0) == 0xc0) {
      p += 2;
      return p <= got;
    }
    if (c & 0xc0) return false;  // reserved label types
    p += 1;
    if (c == 0) return true;
    p += c;
  }
  return false;
}

// The A addresses of an answer to the query with this id; {} for another
// id, a failure code, or a malformed answer.
std::vector<std::string> parse_answer(const unsigned char *r, size_t got, uint16_t id) {
  if (got < 12) return {};
  if (r[0] != (id >> 8) || r[1] != (id & 0xff)) return {};
  if (!(r[2] & 0x80) || (r[3] & 0x0f) != 0) return {};  // not a response, or an error
  size_t questions = (static_cast<size_t>(r[4]) << 8) | r[5];
  size_t answers = (static_cast<size_t>(r[6]) << 8) | r[7];
  size_t p = 12;
  for (size_t i = 0; i < questions; i++) {
    if (!skip_name(r, got, p) || p + 4 > got) return {};
    p += 4;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < answers; i++) {
    if (!skip_name(r, got, p) || p + 10 > got) break;
    unsigned type = (static_cast<unsigned>(r[p]) << 8) | r[p + 1];
    unsigned cls = (static_cast<unsigned>(r[p + 2]) << 8) | r[p + 3];
    size_t len = (static_cast<size_t>(r[p + 8]) << 8) | r[p + 9];
    p += 10;
    if (p + len > got) break;
    if (type == 1 && cls == 1 && len == 4) {
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, r + p, text, sizeof text)) out.push_back(text);
    }
    p += len;
  }
  return out;
}

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// One server: send the query, then read replies until one with our id
// arrives or the time is up (stray datagrams do not end the wait).
std::vector<std::string> ask(const struct in_addr &server, const std::vector<unsigned char> &q,
                             uint16_t id, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  sa.sin_addr = server;
  std::vector<std::string> out;
  if (sendto(fd, q.data(), q.size(), 0, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) ==
      static_cast<ssize_t>(q.size())) {
    long deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
      long left = deadline - now_ms();
      if (left <= 0) break;
      struct pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
      unsigned char r[1500];
      struct sockaddr_in from;
      socklen_t fl = sizeof from;
      ssize_t got = recvfrom(fd, r, sizeof r, 0, reinterpret_cast<struct sockaddr *>(&from), &fl);
      if (got < 0) break;
      if (from.sin_addr.s_addr != server.s_addr || from.sin_port != sa.sin_port) continue;
      if (got < 2 || r[0] != (id >> 8) || r[1] != (id & 0xff)) continue;
      out = parse_answer(r, static_cast<size_t>(got), id);
      break;
    }
  }
  close(fd);
  return out;
}

}  // namespace

std::vector<std::string> dns_query_a(const std::string &name,
                                     const std::vector<std::string> &servers, int timeout_ms) {
  if (sandbox_mode()) return {};
  // A random id makes a forged answer harder to slip in.
  uint16_t id;
  if (getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id))
    id = static_cast<uint16_t>(getpid() ^ time(nullptr));
  std::vector<unsigned char> q = build_query(id, name);
  if (q.empty()) return {};
  for (const std::string &s : servers) {
    struct in_addr a;
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) continue;
    std::vector<std::string> found = ask(a, q, id, timeout_ms);
    if (!found.empty()) return found;
  }
  return {};
}
