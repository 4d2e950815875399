// A-record lookups against a small DNS responder on the loopback of a
// private network namespace.
#include "platform/dns_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Replies (zero or more datagrams) to one query.
using Responder = std::function<std::vector<Bytes>(const Bytes &query)>;

// A reply to query: its id and question, the given flags byte 3 (rcode)
// and answer count, then the records as given.
Bytes reply(const Bytes &query, unsigned char rcode, unsigned answers, const Bytes &records,
            bool same_id = true) {
  Bytes r(query.begin(), query.end());
  if (!same_id) r[1] = static_cast<unsigned char>(r[1] ^ 0x5a);
  r[2] = 0x81;
  r[3] = static_cast<unsigned char>(0x80 | rcode);
  r[6] = 0;
  r[7] = static_cast<unsigned char>(answers);
  r.insert(r.end(), records.begin(), records.end());
  return r;
}

// A record: name bytes, type, class IN, TTL 60, then rdata.
Bytes record(const Bytes &name, unsigned type, const Bytes &rdata) {
  Bytes r = name;
  Bytes fixed = {0, static_cast<unsigned char>(type), 0, 1, 0, 0, 0, 60, 0,
                 static_cast<unsigned char>(rdata.size())};
  r.insert(r.end(), fixed.begin(), fixed.end());
  r.insert(r.end(), rdata.begin(), rdata.end());
  return r;
}

const Bytes kToQuestion = {0xc0, 12};  // pointer to the question's name

// Serves UDP 127.0.0.1:53 with respond until stopped; counts queries.
struct Responder53 {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> queries{0};
  std::thread th;

  explicit Responder53(Responder respond) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
      ADD_FAILURE() << "cannot bind 127.0.0.1:53";
      return;
    }
    th = std::thread([this, respond] {
      while (!stop) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        unsigned char buf[1500];
        struct sockaddr_in from;
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &fl);
        if (n < 12) continue;
        queries++;
        for (const Bytes &r : respond(Bytes(buf, buf + n)))
          sendto(fd, r.data(), r.size(), 0, reinterpret_cast<struct sockaddr *>(&from), fl);
      }
    });
  }
  ~Responder53() {
    stop = true;
    if (th.joinable()) th.join();
    if (fd >= 0) close(fd);
  }
};

using Addrs = std::vector<std::string>;

}  // namespace

TEST(DnsQuery, AnswersOnLoopback) {
  RUN_IN_NAMESPACES({"-n"});
  unsetenv("SERVICE_ROOT");
  ASSERT_EQ(testsupport::run_shell("ip link set lo up", {}, 10).status, 0);

  struct Case {
    const char *what;
    Responder respond;
    Addrs expected;
  } const cases[] = {
      {"CNAME first, then A records whose names end in a pointer",
       [](const Bytes &q) {
         Bytes target = {1, 'b', 0xc0, 12};  // "b." + the question's name
         Bytes recs = record(kToQuestion, 5, target);
         Bytes a1 = record(target, 1, {192, 0, 2, 10});
         Bytes a2 = record(target, 1, {192, 0, 2, 11});
         recs.insert(recs.end(), a1.begin(), a1.end());
         recs.insert(recs.end(), a2.begin(), a2.end());
         return std::vector<Bytes>{reply(q, 0, 3, recs)};
       },
       {"192.0.2.10", "192.0.2.11"}},
      {"a reply with another id does not end the wait",
       [](const Bytes &q) {
         Bytes a = record(kToQuestion, 1, {192, 0, 2, 20});
         Bytes b = record(kToQuestion, 1, {192, 0, 2, 21});
         return std::vector<Bytes>{reply(q, 0, 1, a, false), reply(q, 0, 1, b)};
       },
       {"192.0.2.21"}},
      {"name error", [](const Bytes &q) { return std::vector<Bytes>{reply(q, 3, 0, {})}; }, {}},
      {"record longer than the datagram",
       [](const Bytes &q) {
         Bytes a = record(kToQuestion, 1, {192, 0, 2, 30});
         a[a.size() - 5] = 40;  // rdlength 40, 4 bytes present
         return std::vector<Bytes>{reply(q, 0, 1, a)};
       },
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Responder53 srv(c.respond);
    EXPECT_EQ(dns_query_a("vpn.example.net", {"127.0.0.1"}, 1000), c.expected);
    EXPECT_EQ(srv.queries, 1);
  }

  // A server that does not answer and one that is no address are passed
  // over for the next; a name that cannot be asked sends nothing.
  Responder53 srv([](const Bytes &q) {
    return std::vector<Bytes>{reply(q, 0, 1, record(kToQuestion, 1, {198, 51, 100, 1}))};
  });
  EXPECT_EQ(dns_query_a("vpn.example.net", {"127.0.0.2", "not-an-address", "127.0.0.1"}, 200),
            (Addrs{"198.51.100.1"}));
  EXPECT_EQ(dns_query_a("a..b", {"127.0.0.1"}, 200), Addrs{});
  EXPECT_EQ(dns_query_a(std::string(64, 'x') + ".net", {"127.0.0.1"}, 200), Addrs{});
  EXPECT_EQ(srv.queries, 1);

  // In sandbox mode nothing leaves the process.
  setenv("SERVICE_ROOT", "/nonexistent-sandbox", 1);
  EXPECT_EQ(dns_query_a("vpn.example.net", {"127.0.0.1"}, 200), Addrs{});
  unsetenv("SERVICE_ROOT");
  EXPECT_EQ(srv.queries, 1);
}
