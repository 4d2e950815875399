// Values whose layout depends on byte order or word size, with the expected
// bytes written out: they must come out the same on the little-endian
// development machine and on the 32-bit big-endian target.
#include <gtest/gtest.h>

#include <string>

#include "platform/firewall_utils.h"
#include "platform/nvram_image.h"
#include "platform/utils.h"

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

TEST(ByteOrder, HashesOfHighBytes) {
  // Bytes with the top bit set catch a sign-extended char in the mixing.
  const std::string data = bytes({0xff, 0x00, 0x80, 0x7f});
  EXPECT_EQ(nvram_crc32(data), 0x04782d0bu);
  EXPECT_EQ(nvram_fnv1a64(data), 0x67ae5b64905b43d3ull);
}

TEST(ByteOrder, ImageLengthFieldsUseEveryByte) {
  // A key of 0x0102 bytes and a value of 0x010203 bytes: each byte of the
  // length fields differs, so a swapped or truncated field shows.
  const std::string key(0x0102, 'k'), value(0x010203, 'v');
  const std::string img = nvram_image_encode({{key, value}});
  ASSERT_EQ(img.size(), 16u + 6 + key.size() + value.size() + 4);
  EXPECT_EQ(img.substr(0, 16), bytes({0x4E, 0x56, 0x49, 0x4D, 0, 0, 0, 1, 0, 0, 0, 1,
                                      0x00, 0x01, 0x03, 0x0B}));
  EXPECT_EQ(img.substr(16, 6), bytes({0x01, 0x02, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(img.substr(img.size() - 4), bytes({0x92, 0x65, 0xAA, 0x8A}));
  NvramPairs back;
  std::string why;
  ASSERT_TRUE(nvram_image_decode(img, &back, &why)) << why;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first.size(), key.size());
  EXPECT_EQ(back[0].second.size(), value.size());
}

TEST(ByteOrder, MacArithmeticCarriesThroughTheDeviceBytes) {
  struct Case {
    const char *in;
    int (*op)(char *);
    const char *out;
  } const cases[] = {
      {"00:11:22:33:44:55", MAC_ADD, "00:11:22:33:44:56"},
      {"00:11:22:33:44:ff", MAC_ADD, "00:11:22:33:45:00"},
      {"00:11:22:33:ff:ff", MAC_ADD, "00:11:22:34:00:00"},
      {"02:aa:bb:ff:ff:ff", MAC_ADD, "02:AA:BB:00:00:00"},  // the vendor part stays
      {"00:11:22:34:00:00", MAC_SUB, "00:11:22:33:FF:FF"},
      {"00:11:22:33:45:00", MAC_SUB, "00:11:22:33:44:FF"},
      {"02:aa:bb:00:00:00", MAC_SUB, "02:AA:BB:FF:FF:FF"},
  };
  for (const auto &c : cases) {
    char buf[18];
    snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(c.op(buf), 0) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(ByteOrder, NetmasksAndAddressParts) {
  struct Case {
    const char *mask;
    int prefix;
  } const masks[] = {
      {"255.255.255.0", 24}, {"255.255.240.0", 20}, {"128.0.0.0", 1},
      {"255.255.255.255", 32}, {"0.0.0.0", 0},
      // Byte-swapped masks are not contiguous from the top: refused.
      {"0.255.255.255", -1}, {"0.240.255.255", -1}, {"255.0.255.0", -1},
  };
  for (const auto &m : masks) EXPECT_EQ(netmask_prefix(m.mask), m.prefix) << m.mask;
  const int parts[] = {192, 168, 1, 77};
  for (int i = 0; i < 4; i++) EXPECT_EQ(get_single_ip("192.168.1.77", i), parts[i]) << i;
}

}  // namespace
