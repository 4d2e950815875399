// The flash image format, byte for byte, and its damage checks.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/nvram_image.h"

namespace {

// Takes ints so that bytes above 0x7f can be listed without casts, and appends them one by one so
// that zeros in the middle are kept.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

// Recomputes the trailing checksum, so that only the structural checks can
// catch a mutation.
std::string recrc(std::string img) {
  // Drops the old four checksum bytes. The image must be at least that long, or the size would
  // wrap around.
  img.resize(img.size() - 4);
  uint32_t c = nvram_crc32(img);
  // Most significant byte first, as the format stores it: 0xCC3ADE81 is appended as CC 3A DE 81.
  for (int i = 3; i >= 0; i--) img.push_back(char((c >> (8 * i)) & 0xff));
  return img;
}

}  // namespace

TEST(NvramHash, KnownVectors) {
  EXPECT_EQ(nvram_crc32(""), 0x00000000u);
  EXPECT_EQ(nvram_crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(nvram_fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(nvram_fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(nvram_fnv1a64("foobar"), 0x85944171f73967e8ull);
  // Chaining continues the same hash.
  EXPECT_EQ(nvram_fnv1a64("bar", nvram_fnv1a64("foo")), nvram_fnv1a64("foobar"));
}

TEST(NvramImage, EncodesBigEndianFieldsExactly) {
  NvramPairs pairs = {{"a", "1"}, {"bc", ""}};
  // A record is a 2-byte key length, a 4-byte value length, then key and value without padding or
  // terminators. Record 1 takes 2+4+1+1 = 8 bytes and record 2 takes 2+4+2+0 = 8, so the length
  // field is 0x10: it counts the records, not the header or the checksum.
  std::string expected = bytes({0x4E, 0x56, 0x49, 0x4D,   // magic
                                0, 0, 0, 1,               // version
                                0, 0, 0, 2,               // count
                                0, 0, 0, 0x10,            // length
                                0, 1, 0, 0, 0, 1, 'a', '1',  // record 1
                                0, 2, 0, 0, 0, 0, 'b', 'c',  // record 2
                                0xCC, 0x3A, 0xDE, 0x81});  // CRC-32
  EXPECT_EQ(nvram_image_encode(pairs), expected);

  NvramPairs back;
  std::string why;
  ASSERT_TRUE(nvram_image_decode(expected, &back, &why)) << why;
  EXPECT_EQ(back, pairs);
}

TEST(NvramImage, RoundTripsAnyValueButNul) {
  std::string high;
  for (int c = 1; c < 256; c++) high.push_back(char(c));
  // 70000 is above 65535, so this value passes only if all of the length field is used, not just
  // its low 16 bits.
  NvramPairs pairs = {{"cert", "-----BEGIN-----\nAAAA\n-----END-----\n"},
                      {"empty", ""},
                      {"high", high},
                      {std::string(kNvramMaxKey, 'k'), std::string(70000, 'v')}};
  // The decoder refuses keys out of order, so the list must stay sorted whatever pairs are added
  // to it.
  std::sort(pairs.begin(), pairs.end());
  NvramPairs back;
  std::string why;
  ASSERT_TRUE(nvram_image_decode(nvram_image_encode(pairs), &back, &why)) << why;
  EXPECT_EQ(back, pairs);
  // The output still holds the four pairs from above, so this also shows that decoding replaces
  // what was there.
  ASSERT_TRUE(nvram_image_decode(nvram_image_encode({}), &back, &why)) << why;
  EXPECT_TRUE(back.empty());
}

TEST(NvramImage, RefusesDamage) {
  const std::string good = nvram_image_encode({{"a", "1"}, {"bc", "xyz"}});
  // Records start at 16: key length (16-17), value length (18-21), key (22),
  // value (23). With reseal the checksum is recomputed, so only the
  // structural checks can catch the change.
  struct Case {
    const char *name;
    size_t at;
    char byte;
    bool reseal;
  };
  const Case cases[] = {
      {"flipped payload byte", 23, '2', false},
      {"flipped checksum bit", good.size() - 1, char(good.back() ^ 0x80), false},
      {"bad magic", 0, 'X', true},
      {"unknown version", 7, 2, true},
      {"count too high", 11, 3, true},
      {"count too low", 11, 1, true},
      {"key length past end", 17, 0x7f, true},
      {"value length past end", 21, 0x7f, true},
      {"key holds =", 22, '=', true},
      {"key holds newline", 22, '\n', true},
      {"value holds NUL", 23, '\0', true},
      {"keys out of order", 22, 'z', true},
  };
  std::vector<std::pair<std::string, std::string>> damaged = {
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"empty file", ""},
      {"header only", good.substr(0, 16)},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case, so that one mutation does not carry over into the next.
    std::string img = good;
    img.at(c.at) = c.byte;
    damaged.emplace_back(c.name, c.reseal ? recrc(img) : img);
  }
  for (const auto &[name, img] : damaged) {
    // A case that writes the byte already there would prove nothing, so it fails here first.
    ASSERT_NE(img, good) << name;
    // The stale pair shows that a failed decode empties the output instead of leaving old settings
    // in it.
    NvramPairs out = {{"stale", "x"}};
    std::string why;
    EXPECT_FALSE(nvram_image_decode(img, &out, &why)) << name;
    EXPECT_TRUE(out.empty()) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

TEST(NvramImage, KeyRules) {
  EXPECT_TRUE(nvram_key_ok("wan_proto"));
  EXPECT_TRUE(nvram_key_ok(std::string(kNvramMaxKey, 'k')));
  // The NUL case needs its explicit length: built from the literal alone the string would stop at
  // "a", which is a good key.
  for (std::string bad : {std::string(), std::string("a=b"), std::string("a\nb"),
                          std::string("a\0b", 3), std::string(kNvramMaxKey + 1, 'k')})
    EXPECT_FALSE(nvram_key_ok(bad)) << bad;
}
