// The value checks (platform/checks.h).
#include "platform/checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Prefixes of 0 and below are answered apart because shifting a 32-bit value by 32 is undefined.
// For 24 the shift gives 0x100, less one 0xff, inverted 0xffffff00.
uint32_t mask_of(int prefix) {
  return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffU : ~((1U << (32 - prefix)) - 1);
}

}  // namespace

bool is_decimal(std::string_view s, size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return false;
  // A lone "0" passes because only longer texts are looked at here.
  if (s.size() > 1 && s[0] == '0') return false;
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}

std::optional<long long> parse_number(std::string_view s, long long lo, long long hi) {
  // Eighteen digits stay below 10^18, which long long holds, so the sum below cannot overflow
  // before the range is tested.
  if (!is_decimal(s, 18)) return std::nullopt;
  long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

bool is_number(std::string_view s, long long lo, long long hi) {
  return parse_number(s, lo, hi).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  if (s.size() > 15) return std::nullopt;
  uint32_t out = 0;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that remains, so "1.2.3.4.5" leaves "4.5", which fails on its dot.
    // Fewer than three dots end at the npos test.
    size_t end = i < 3 ? s.find('.', pos) : s.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto n = parse_number(s.substr(pos, end - pos), 0, 255);
    if (!n) return std::nullopt;
    // Each part pushes the earlier ones up a byte: 192.168 gives 0xc0, then 0xc0a8, so the first
    // part ends highest.
    out = (out << 8) | static_cast<uint32_t>(*n);
    pos = end + 1;
  }
  return out;
}

bool is_ipv4(std::string_view s) { return parse_ipv4(s).has_value(); }

std::string ipv4_text(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255,
           v & 255);
  return buf;
}

bool is_ipv6(std::string_view s) {
  // inet_pton needs a terminated string and a string_view promises none, so the text is copied.
  // The size limit leaves room for the NUL, and an inner NUL would hide what follows it.
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN || s.find('\0') != std::string_view::npos)
    return false;
  char buf[INET6_ADDRSTRLEN];
  memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  // An IPv4 tail is held to the same rule as a plain IPv4 address, whatever
  // the C library's parser allows.
  size_t colon = s.rfind(':');
  if (s.find('.') != std::string_view::npos && (colon == std::string_view::npos || !is_ipv4(s.substr(colon + 1))))
    return false;
  in6_addr a{};
  return inet_pton(AF_INET6, buf, &a) == 1;
}

bool is_ip(std::string_view s) { return is_ipv4(s) || is_ipv6(s); }

int netmask_prefix(std::string_view mask) {
  auto m = parse_ipv4(mask);
  if (!m) return -1;
  int n = 0;
  while (n < 32 && (*m & (0x80000000U >> n))) n++;
  return mask_of(n) == *m ? n : -1;
}

bool is_netmask(std::string_view s) { return netmask_prefix(s) >= 0; }

std::string prefix_netmask(int prefix) { return ipv4_text(mask_of(prefix)); }

bool is_prefix_len(std::string_view s, int max) { return is_number(s, 0, max); }

bool is_ipv4_cidr(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return is_ipv4(s);
  return is_ipv4(s.substr(0, slash)) && is_prefix_len(s.substr(slash + 1), 32);
}

bool is_ipv4_range(std::string_view first, std::string_view last) {
  auto a = parse_ipv4(first), b = parse_ipv4(last);
  return a && b && *a <= *b;
}

bool is_port(std::string_view s) { return is_number(s, 1, 65535); }

bool is_port_range(std::string_view s, char sep) {
  size_t at = s.find(sep);
  if (at == std::string_view::npos) return is_port(s);
  // Only the first sep splits, so "80:" fails on an empty half and "1:2:3" on the ":" left in the
  // second.
  auto a = parse_number(s.substr(0, at), 1, 65535), b = parse_number(s.substr(at + 1), 1, 65535);
  return a && b && *a <= *b;
}

bool is_ifname(std::string_view s) {
  // Linux keeps interface names in 16 bytes with the NUL, hence 15.
  if (s.empty() || s.size() > 15 || s == "." || s == ".." || s[0] == '-') return false;
  for (char c : s)
    if (!alnum(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
  return true;
}

bool is_mac(std::string_view s) {
  if (s.size() != 17 || (s[2] != ':' && s[2] != '-')) return false;
  for (size_t i = 0; i < 17; i++) {
    // Positions 2, 5, 8, 11 and 14 must repeat the first separator, so a mix of ':' and '-' is
    // refused.
    if (i % 3 == 2 ? s[i] != s[2] : !hex(s[i])) return false;
  }
  return true;
}

bool is_domain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t start = 0;
  while (true) {
    size_t end = s.find('.', start);
    // An empty label fails in is_hostname, which is what refuses "a..b", a leading dot and a
    // trailing one. For the last label the count is npos, taking the rest.
    if (!is_hostname(s.substr(start, end == std::string_view::npos ? end : end - start)))
      return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool is_hostname(std::string_view s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s)
    if (!alnum(c) && c != '-') return false;
  return true;
}

bool is_conf_text(std::string_view s, size_t max) {
  if (s.size() > max) return false;
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8, pass instead of comparing as
  // negative. Empty text passes too.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

namespace {

bool is_crypt_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
         c == '/';
}

}  // namespace

bool is_crypt_hash(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  if (s[0] != '$') return s.size() == 13 && std::all_of(s.begin(), s.end(), is_crypt_char);
  size_t id_end = s.find('$', 1);
  if (id_end == std::string_view::npos) return false;
  std::string_view id = s.substr(1, id_end - 1);
  if (id != "1" && id != "5" && id != "6" && id != "2a" && id != "2b" && id != "2y" && id != "y")
    return false;
  std::string_view rest = s.substr(id_end + 1);
  // Splits at the last '$', so whatever stands between ID and hash counts as parameters and salt:
  // "$5$rounds=5000$salt$hash" leaves "rounds=5000$salt" in front.
  size_t last = rest.rfind('$');
  if (last == std::string_view::npos) return false;  // a salt and a hash at least
  std::string_view hash = rest.substr(last + 1);
  if (hash.empty() || !std::all_of(hash.begin(), hash.end(), is_crypt_char)) return false;
  for (char c : rest.substr(0, last))
    if (!is_crypt_char(c) && c != '$' && c != '=' && c != ',') return false;
  return true;
}
