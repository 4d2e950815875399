// The file-sharing users and shares from the settings, and the NT password
// hash of the SMB password file (MD4, RFC 1320).
#include "platform/sharetools.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

std::vector<std::string> lines(std::string_view text) { return split_words(text, "\n"); }

// Bytes from 0x80 up pass, so UTF-8 text is accepted; the unsigned type keeps them from comparing
// as negative numbers below 0x20.
bool no_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// A path without "..", quotes or control characters.
bool clean_path(std::string_view p) {
  // An empty path passes, which parse_shares relies on for a share without a subdirectory.
  if (!no_control(p) || p.find('"') != std::string_view::npos || p.size() > 127) return false;
  for (const std::string &part : split_words(p, "/"))
    if (part == "..") return false;
  return true;
}

void refuse(const char *what, std::string_view line) {
  ost_loginfo("shares", "ignoring %s %s", what, log_safe(line, 80).c_str());
}

}  // namespace

bool is_share_user_name(std::string_view n) {
  if (n.empty() || n.size() > 63 || n[0] == '-' || n[0] == '.') return false;
  for (char c : n)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool is_share_label(std::string_view l) {
  if (l.empty() || l.size() > 63 || l == "." || l == ".." || !no_control(l)) return false;
  // smb.conf trims a section name and takes "global", "homes" and
  // "printers" in any case as its special sections, not as shares.
  if (l.front() == ' ' || l.back() == ' ') return false;
  for (const char *special : {"global", "homes", "printers"})
    if (strcasecmp(std::string(l).c_str(), special) == 0) return false;
  return l.find_first_of("/\\\"[]") == std::string_view::npos;
}

std::vector<ShareUser> parse_share_users(std::string_view text) {
  std::vector<ShareUser> out;
  for (const std::string &line : lines(text)) {
    size_t a = line.find('>');
    // A missing first '>' carries npos over into b, so the one test below covers both separators.
    size_t b = a == std::string::npos ? a : line.find('>', a + 1);
    if (b == std::string::npos) {
      refuse("user line", line.substr(0, line.find('>')));
      continue;
    }
    // The password is everything after the second '>', so it may hold that character itself:
    // "bob>3>a>b" gives the password "a>b".
    ShareUser u{line.substr(0, a), line.substr(b + 1), 0};
    std::string type = line.substr(a + 1, b - a - 1);
    if (!is_share_user_name(u.name) || !is_number(type, 0, 3) || u.password.size() > 63 ||
        !no_control(u.password)) {
      refuse("user", u.name);  // the password is never logged
      continue;
    }
    u.type = atoi(type.c_str());
    out.push_back(std::move(u));
  }
  return out;
}

std::vector<Share> parse_shares(std::string_view text) {
  std::vector<Share> out;
  for (const std::string &line : lines(text)) {
    std::vector<std::string> f;
    // Missing fields become empty strings, so a short line such as "/mnt/a>docs" still parses, as
    // a non-public share with no label, access or users.
    for (int i = 0; i < 6; i++) f.push_back(entry_field(line, i).value_or(""));
    Share s;
    s.mountpoint = f[0];
    s.subdir = f[1];
    while (!s.subdir.empty() && s.subdir[0] == '/') s.subdir.erase(0, 1);
    s.label = f[2];
    s.access = f[3];
    s.is_public = f[4] == "1";
    // The length test above 1 keeps "/" itself from being a mount point.
    bool ok = s.mountpoint.size() > 1 && s.mountpoint[0] == '/' && s.mountpoint.size() <= 31 &&
              clean_path(s.mountpoint) && s.subdir.size() <= 63 && clean_path(s.subdir) &&
              (s.label.empty() || is_share_label(s.label));
    // One bad user name drops the whole share instead of offering it with a shortened user list.
    for (const std::string &u : split_words(f[5], ",")) {
      if (is_share_user_name(u))
        s.users.push_back(u);
      else
        ok = false;
    }
    if (!ok) {
      refuse("share", line);
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<ShareUser> getsamba3users() { return parse_share_users(nvram_safe_get("samba3_users")); }
std::vector<Share> getsamba3shares() { return parse_shares(nvram_safe_get("samba3_shares")); }

// Tests a bit, not equality: a user of type 3 matches both kShareSmb (1) and kShareFtp (2), one of
// type 0 matches neither.
bool is_share_user(const std::vector<ShareUser> &users, const std::string &name, int type_bit) {
  for (const ShareUser &u : users)
    if (u.name == name && (u.type & type_bit)) return true;
  return false;
}

namespace {

// s must stay within 1 to 31, as shifting a 32-bit value by 32 is undefined; the MD4 rounds use 3
// to 19.
uint32_t rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void md4_block(uint32_t h[4], const uint8_t *p) {
  uint32_t x[16];
  // Words are put together low byte first from single bytes, so the result depends on neither the
  // host's byte order nor the alignment of p.
  for (int i = 0; i < 16; i++)
    x[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
           uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
  static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; i++) {
    // t is taken before the four variables shift roles, because a is overwritten next. The shift
    // lets one formula serve all 16 steps, and after every fourth step each variable is back in
    // its own role.
    uint32_t t = a + F(b, c, d) + x[i];
    a = d, d = c, c = b, b = rol(t, r1[i % 4]);
  }
  for (int i = 0; i < 16; i++) {
    // Walks the block as a 4 by 4 table by columns: i = 0, 1, 2, 3, 4 reads words 0, 4, 8, 12, 1.
    int k = (i % 4) * 4 + i / 4;
    uint32_t t = a + G(b, c, d) + x[k] + 0x5a827999u;
    a = d, d = c, c = b, b = rol(t, r2[i % 4]);
  }
  for (int i = 0; i < 16; i++) {
    // o3 holds each index with its four bits reversed, for example 1 to 8 and 3 to 12.
    uint32_t t = a + H(b, c, d) + x[o3[i]] + 0x6ed9eba1u;
    a = d, d = c, c = b, b = rol(t, r3[i % 4]);
  }
  // Adding to the earlier state chains the blocks, so they must be passed in message order.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

// The UTF-16LE form of a UTF-8 text (bytes that are no UTF-8 count as
// Latin-1 characters).
std::string utf16le(std::string_view s) {
  std::string out;
  // Writes one 16-bit unit, low byte first; u must be below 0x10000.
  auto put = [&](uint32_t u) {
    out += char(u & 0xff);
    out += char(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xc0 && c < 0xe0) n = 2, cp = c & 0x1f;
    else if (c >= 0xe0 && c < 0xf0) n = 3, cp = c & 0x0f;
    else if (c >= 0xf0 && c < 0xf8) n = 4, cp = c & 0x07;
    bool ok = n > 1 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; k++) {
      unsigned char cc = s[i + k];
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = cp << 6 | (cc & 0x3f);
    }
    // On a bad or cut-off sequence only the lead byte is consumed, and the bytes after it are
    // decoded afresh. 0xE9 followed by "a" gives U+00E9, then "a".
    if (!ok) n = 1, cp = c;
    // Characters beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xd800 | (cp >> 10));
      put(0xdc00 | (cp & 0x3ff));
    } else {
      put(cp);
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string nt_password_hash(std::string_view password) {
  std::string m = utf16le(password);
  // Taken before the padding, since MD4 appends the length of the unpadded message.
  const uint64_t bits = uint64_t(m.size()) * 8;
  // Pads to whole 64-byte blocks: a 0x80 byte, zeros up to 56 modulo 64, then the 8-byte length,
  // low byte first. Eight ASCII letters make 16 bytes and fit one block; 28 make 56, leave no room
  // for the length and take two.
  m += char(0x80);
  while (m.size() % 64 != 56) m += char(0);
  for (int i = 0; i < 8; i++) m += char(bits >> (8 * i));
  uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  for (size_t i = 0; i < m.size(); i += 64) md4_block(h, reinterpret_cast<const uint8_t *>(m.data() + i));
  std::string hex;
  char b[3];
  for (uint32_t w : h)
    for (int i = 0; i < 4; i++) {
      // Each state word is printed low byte first, the order MD4 defines for its digest, so
      // 0x67452301 would read "01234567".
      snprintf(b, sizeof b, "%02X", unsigned(w >> (8 * i)) & 0xff);
      hex += b;
    }
  return hex;
}
