// Password hashes: our MD5-crypt against the real openssl, the random-salt
// form stored for the administrator, and which texts pass as a hash.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/checks.h"
#include "platform/crypt_md5.h"
#include "tests/support/sandbox.h"

using testsupport::run_program;

TEST(Md5Crypt, AgreesWithOpenssl) {
  // command is a shell builtin, hence the sh -c; without openssl there is nothing to compare with,
  // so the test is skipped.
  if (run_program({"sh", "-c", "command -v openssl"}).status != 0)
    GTEST_SKIP() << "openssl is not installed";
  struct Case {
    std::string key, salt;
  } cases[] = {
      {"secret", "VnVaDdhq"},
      {"", "abcdefgh"},                            // empty key
      {"x", "ab"},                                 // short salt
      {"exactly16bytes!!", "12345678"},            // one whole alternate digest
      {std::string(70, 'p') + "\xc3\xa9", "./Az09"},  // over one MD5 block, non-ASCII
      {"pass word:with$odd\\chars", "Zz.Zz/Zz"},
  };
  for (const auto &c : cases) {
    // The key goes in as a line on standard input; openssl does not count the newline as part of
    // it.
    auto r = run_program({"openssl", "passwd", "-1", "-salt", c.salt, "-stdin"}, {}, 30,
                         c.key + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(md5_crypt(c.key, c.salt), want) << c.key;
    // A whole stored hash can serve as the salt: the "$1$" is skipped and the salt ends at the
    // next '$', so what follows has no effect.
    EXPECT_EQ(md5_crypt(c.key, "$1$" + c.salt + "$ignored"), want) << "salt with its prefix";
  }
  EXPECT_EQ(md5_crypt("k", "123456789"), md5_crypt("k", "12345678")) << "salt is cut at 8";
}

TEST(Md5Crypt, ZencryptGivesAFreshSaltEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    char out[36];
    ASSERT_EQ(zencrypt("pw", out, sizeof out), 0);
    std::string h = out;
    ASSERT_EQ(h.size(), 34u) << h;
    // A hash is 3 bytes of "$1$", 8 of salt, a '$' and 22 of digest, 34 in all. Hashing again with
    // the salt cut from it must give the same text, which is how a password is verified.
    EXPECT_EQ(md5_crypt("pw", h.substr(3, 8)), h);
    EXPECT_TRUE(is_crypt_hash(h)) << h;
    seen.insert(h);
  }
  // The set drops duplicates, so a size of 4 means no two hashes were equal.
  EXPECT_EQ(seen.size(), 4u);
  // One byte short: 34 characters need 35 with the NUL. The buffer must then hold an empty string,
  // not a cut hash.
  char small[34];
  EXPECT_EQ(zencrypt("pw", small, sizeof small), -1);
  EXPECT_STREQ(small, "");
}

TEST(ValueChecks, CryptHashes) {
  // The rows with ':' and a newline matter because a hash is one field of a passwd-style line:
  // either byte would start another field or a whole new account.
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"$1$Tq4bWn8e$Gu5Ny2Zo8Qe3Ba6Wk9Mr4t", true},
      {"$6$rounds=5000$salt$abcDEF./09", true},
      {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$X3DX6M94c7o.9agCG9G317fhZg9SqC.5i5rd.RhAtQ7", true},
      {"$2b$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234", true},
      {"abDEF./01234", false},  // 12 characters: no DES text
      {"abDEF./012345", true},  // 13
      {"", false},
      {"!", false},
      {"*", false},
      {"$1$salt$", false},      // no hash
      {"$1$nohash", false},
      {"$9$salt$hash", false},  // unknown method
      {"$1$sa:lt$hash", false},
      {"$1$salt$hash\nroot2::0:0::/:/bin/sh", false},
      {"$1$salt$ha sh", false},
      {"$1$" + std::string(130, 'a') + "$x", false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_crypt_hash(c.in), c.ok) << c.in;
}
