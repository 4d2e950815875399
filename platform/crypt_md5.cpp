/*
 * Computes MD5 digests and the "$1$" password hash built on them, and makes such hashes with a
 * fresh random salt. Input runs through an Md5 state: update gathers it into 64-byte blocks, block
 * mixes each into the four state words, and finish pads the rest and writes the digest. finish
 * comes last and once per state, since its padding goes through update as well. The states are
 * local to each call, so nothing carries over between calls.
 */
#include "platform/crypt_md5.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

namespace {

// bytes counts all input for the length field; used is the fill of buf and is below 64 whenever
// update returns, so buf needs no initial value.
struct Md5 {
  uint32_t s[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t bytes = 0;
  uint8_t buf[64];
  size_t used = 0;
};

constexpr uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kR[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The counts in kR run from 4 to 23, so neither shift reaches 32, which would be undefined.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// One 64-byte block; words are little-endian whatever the host's order.
void block(Md5 &m, const uint8_t *p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
           uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = m.s[0], b = m.s[1], c = m.s[2], d = m.s[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each group of 16 steps reads every word once in its own order; here i = 16 gives word 1
      // and i = 17 word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kK[i] + w[g], kR[i]);
    a = t;
  }
  // Adding to the old state, not replacing it, chains each block to those before it.
  m.s[0] += a;
  m.s[1] += b;
  m.s[2] += c;
  m.s[3] += d;
}

void update(Md5 &m, const void *data, size_t n) {
  const auto *p = static_cast<const uint8_t *>(data);
  m.bytes += n;
  while (n > 0) {
    size_t take = std::min(n, sizeof m.buf - m.used);
    memcpy(m.buf + m.used, p, take);
    m.used += take;
    p += take;
    n -= take;
    if (m.used == sizeof m.buf) {
      block(m, m.buf);
      m.used = 0;
    }
  }
}

void update(Md5 &m, std::string_view s) { update(m, s.data(), s.size()); }

void finish(Md5 &m, uint8_t out[16]) {
  // Taken before padding, because update adds the padding to bytes as well.
  uint64_t bits = m.bytes * 8;
  static const uint8_t pad[64] = {0x80};
  // Pads to 56 bytes within a block, leaving 8 for the length: 3 used takes 53, while 60 used
  // takes 60 and spills into another block. The most is 64, at 56 used, which is the size of pad.
  size_t padlen = m.used < 56 ? 56 - m.used : 120 - m.used;
  update(m, pad, padlen);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
  update(m, len, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(m.s[i] >> (8 * j));
}

constexpr char kItoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void to64(std::string &out, uint32_t v, int n) {
  while (n-- > 0) {
    // The lowest six bits come out first, so the value 1 in two characters is "/.".
    out += kItoa64[v & 0x3f];
    v >>= 6;
  }
}

}  // namespace

void md5_digest(std::string_view data, uint8_t out[16]) {
  Md5 m;
  update(m, data);
  finish(m, out);
}

std::string md5_crypt(std::string_view key, std::string_view salt) {
  constexpr std::string_view magic = "$1$";
  // Takes a bare salt or a whole stored hash: "$1$abc$..." comes down to "abc". Passing the stored
  // hash as salt therefore recomputes it for comparison.
  if (salt.substr(0, magic.size()) == magic) salt.remove_prefix(magic.size());
  salt = salt.substr(0, std::min(salt.find('$'), size_t{8}));

  uint8_t fin[16];
  Md5 alt;
  update(alt, key);
  update(alt, salt);
  update(alt, key);
  finish(alt, fin);

  Md5 ctx;
  update(ctx, key);
  update(ctx, magic);
  update(ctx, salt);
  // Feeds as many digest bytes as the key is long, repeating the digest: a 20-byte key takes 16,
  // then 4.
  for (size_t left = key.size(); left > 0; left -= std::min(left, size_t{16}))
    update(ctx, fin, std::min(left, size_t{16}));
  memset(fin, 0, sizeof fin);
  // Walks the bits of the key length from the lowest, a zero byte for a one and the key's first
  // byte for a zero. Length 6 gives key byte, zero, zero; an empty key skips the loop.
  for (size_t i = key.size(); i; i >>= 1) {
    if (i & 1)
      update(ctx, fin, 1);
    else
      update(ctx, key.data(), 1);
  }
  finish(ctx, fin);

  // The round count and the order of updates are part of the "$1$" format; changing either makes
  // existing hashes stop matching. Each round digests the previous round's result.
  for (int i = 0; i < 1000; ++i) {
    Md5 r;
    if (i & 1)
      update(r, key);
    else
      update(r, fin, 16);
    if (i % 3) update(r, salt);
    if (i % 7) update(r, key);
    if (i & 1)
      update(r, fin, 16);
    else
      update(r, key);
    finish(r, fin);
  }

  std::string out(magic);
  out += salt;
  out += '$';
  auto group = [&](int a, int b, int c) {
    to64(out, uint32_t(fin[a]) << 16 | uint32_t(fin[b]) << 8 | fin[c], 4);
  };
  group(0, 6, 12);
  group(1, 7, 13);
  group(2, 8, 14);
  group(3, 9, 15);
  // The last group takes byte 5 where the pattern would reach 16. With byte 11 as two characters,
  // the hash is 5 * 4 + 2 = 22 long.
  group(4, 10, 5);
  to64(out, fin[11], 2);
  return out;
}

int zencrypt(const char *passwd, char *out, size_t size) {
  if (!out || size == 0) return -1;
  // Cleared first, so every later failure leaves an empty string.
  out[0] = '\0';
  uint8_t raw[8];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  std::string salt;
  // 256 is a multiple of 64, so each salt character is equally likely, and '$' cannot occur.
  for (uint8_t b : raw) salt += kItoa64[b & 0x3f];
  std::string hash = md5_crypt(passwd ? passwd : "", salt);
  // With the 8-character salt the text is 3 + 8 + 1 + 22 = 34 long, so out needs 35 bytes; a
  // smaller one fails instead of being cut.
  if (hash.size() + 1 > size) return -1;
  memcpy(out, hash.c_str(), hash.size() + 1);
  return 0;
}
