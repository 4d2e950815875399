// The configuration store's operations in one process.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "tests/platform/nvram_fixture.h"

using NvramStore = NvramTest;

TEST_F(NvramStore, ReadsCompareAndPresence) {
  ASSERT_EQ(nvram_set("wan_proto", "dhcp"), 0);
  ASSERT_EQ(nvram_set("wan_mtu", "1500"), 0);
  ASSERT_EQ(nvram_set("blank", ""), 0);
  ASSERT_EQ(nvram_seti("wlan0_channel", -6), 0);
  // The value comes first, then the key as a format: this stores "a b  c" under list_1. The double
  // space is there for the nvhas checks below.
  ASSERT_EQ(nvram_nset("a b  c", "%s_%d", "list", 1), 0);
  ASSERT_EQ(nvram_nseti(7, "eth%d_vlan", 2), 0);

  EXPECT_STREQ(nvram_get("wan_proto"), "dhcp");
  EXPECT_EQ(nvram_get("missing"), nullptr);
  EXPECT_STREQ(nvram_safe_get("missing"), "");
  EXPECT_EQ(nvram_geti("wan_mtu"), 1500);
  EXPECT_EQ(nvram_geti("missing"), 0);
  EXPECT_EQ(nvram_geti("wlan0_channel"), -6);
  EXPECT_STREQ(nvram_nget("%s_%s", "wan", "proto"), "dhcp");
  EXPECT_EQ(nvram_ngeti("eth%d_vlan", 2), 7);
  // The name comes first and the prefix second; the key read is wan_proto.
  EXPECT_STREQ(nvram_prefix_get("proto", "wan"), "dhcp");

  EXPECT_TRUE(nvram_match("wan_proto", "dhcp"));
  EXPECT_FALSE(nvram_match("wan_proto", "dhc"));
  EXPECT_TRUE(nvram_match("missing", ""));  // unset compares as ""
  EXPECT_TRUE(nvram_invmatch("wan_proto", "pppoe"));
  EXPECT_TRUE(nvram_matchi("wan_mtu", 1500));
  EXPECT_TRUE(nvram_matchi("wlan0_channel", -6));
  EXPECT_FALSE(nvram_matchi("missing", 0));  // "" is not "0"
  EXPECT_TRUE(nvram_invmatchi("missing", 0));
  EXPECT_TRUE(nvram_nmatch("dhcp", "wan_%s", "proto"));

  // Only nvram_exists tells a blank key from an unset one; nvram_empty is true for both.
  EXPECT_TRUE(nvram_exists("blank"));
  EXPECT_FALSE(nvram_exists("missing"));
  EXPECT_TRUE(nvram_empty("blank"));
  EXPECT_TRUE(nvram_empty("missing"));
  EXPECT_FALSE(nvram_empty("wan_proto"));
  EXPECT_TRUE(nvhas("list_1", "b"));
  EXPECT_TRUE(nvhas("list_1", "c"));
  // nvhas looks for one whole word, so text with a space in it is not found, and the double space
  // does not count as an empty word.
  EXPECT_FALSE(nvhas("list_1", "a b"));
  EXPECT_FALSE(nvhas("list_1", ""));
  EXPECT_FALSE(nvhas("missing", "a"));
}

TEST_F(NvramStore, WritesUnsetAndKeepReturnedTextsValid) {
  ASSERT_EQ(nvram_set("k", "first"), 0);
  const char *old = nvram_get("k");
  ASSERT_EQ(nvram_set("k", "second"), 0);
  EXPECT_STREQ(old, "first");  // earlier texts live until the process ends
  EXPECT_STREQ(nvram_get("k"), "second");

  EXPECT_EQ(nvram_set("k", nullptr), 0);  // a null value unsets
  EXPECT_FALSE(nvram_exists("k"));
  EXPECT_EQ(nvram_unset("k"), 0);  // unsetting an unset key is fine
  EXPECT_EQ(nvram_safe_unset("k"), 0);
  ASSERT_EQ(nvram_set("k", "x"), 0);
  EXPECT_EQ(nvram_safe_unset("k"), 0);
  EXPECT_FALSE(nvram_exists("k"));

  // Values hold any byte but NUL: newlines, '=', high bytes, large blocks.
  std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB=x\n\n-----END-----\n";
  std::string high = "\x01\x7f\xc3\xa9\xff \t";
  std::string big(200000, 'b');
  ASSERT_EQ(nvram_set("cert", cert.c_str()), 0);
  ASSERT_EQ(nvram_set("high", high.c_str()), 0);
  ASSERT_EQ(nvram_set("big", big.c_str()), 0);
  // Comparing with the std::string covers the whole text, so a value cut short would fail.
  EXPECT_EQ(nvram_safe_get("cert"), cert);
  EXPECT_EQ(nvram_safe_get("high"), high);
  EXPECT_EQ(nvram_safe_get("big"), big);

  ASSERT_EQ(nvram_clear(), 0);
  EXPECT_EQ(all(), std::vector<std::string>{});
}

TEST_F(NvramStore, DefaultSeedingForms) {
  // Each form on a key that is unset, set to "" and set to a value.
  struct Form {
    const char *name;
    // Gives every form the same shape, key in and text out, so that one loop can check them all;
    // numbers and match results pass through to_string.
    std::function<std::string(const char *key)> call;
  };
  // Each form uses 42 as its default, and the match forms also compare with 42. So a seeded key
  // gives "1" and the key holding 7 gives "0". The forms that build the key from a format take the
  // value first.
  const Form forms[] = {
      {"default_get", [](const char *k) { return std::string(nvram_default_get(k, "42")); }},
      {"default_geti", [](const char *k) { return std::to_string(nvram_default_geti(k, 42)); }},
      {"default_nget",
       [](const char *k) { return std::string(nvram_default_nget("42", "%s", k)); }},
      {"default_ngeti",
       [](const char *k) { return std::to_string(nvram_default_ngeti(42, "%s", k)); }},
      {"default_match",
       [](const char *k) { return std::to_string(nvram_default_match(k, "42", "42")); }},
      {"default_matchi",
       [](const char *k) { return std::to_string(nvram_default_matchi(k, 42, 42)); }},
      {"default_nmatchi",
       [](const char *k) { return std::to_string(nvram_default_nmatchi(42, 42, "%s", k)); }},
  };
  for (const auto &f : forms) {
    SCOPED_TRACE(f.name);
    // Decides from the name which result to expect, so a new match form needs "match" in its name.
    bool match = strstr(f.name, "match") != nullptr;
    // Set up again for each form, because the one before has stored 42 under the first two keys.
    nvram_unset("unset_key");
    nvram_set("empty_key", "");
    nvram_set("set_key", "7");
    // Unset and empty keys get the default stored and returned.
    EXPECT_EQ(f.call("unset_key"), match ? "1" : "42");
    EXPECT_STREQ(nvram_safe_get("unset_key"), "42");
    EXPECT_EQ(f.call("empty_key"), match ? "1" : "42");
    EXPECT_STREQ(nvram_safe_get("empty_key"), "42");
    // A set key keeps its value.
    EXPECT_EQ(f.call("set_key"), match ? "0" : "7");
    EXPECT_STREQ(nvram_safe_get("set_key"), "7");
  }
}

TEST_F(NvramStore, GetallFormatAndSize) {
  // Filled with 'x' so that the NUL checked below must have been written by the call.
  std::string empty(4, 'x');
  // An empty list still needs its closing NUL.
  EXPECT_EQ(nvram_size(), 1);
  ASSERT_EQ(nvram_getall(empty.data(), 4), 0);
  EXPECT_EQ(empty[0], '\0');

  // Set out of order: getall sorts by key.
  ASSERT_EQ(nvram_set("c", "l1\nl2"), 0);
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_set("b", "x=y"), 0);
  ASSERT_EQ(nvram_set("ab", ""), 0);
  // Each entry ends in a NUL and one more NUL ends the list. The entries take 4 + 4 + 6 + 8 bytes,
  // 22 in all, and the closing NUL makes 23.
  const char raw[] = "a=1\0ab=\0b=x=y\0c=l1\nl2\0";  // and the array's own NUL
  // The size is passed because the text holds NULs; without it the string would end after "a=1".
  const std::string expected(raw, sizeof raw);
  ASSERT_EQ(nvram_size(), int(expected.size()));
  std::string buf(expected.size(), '#');
  ASSERT_EQ(nvram_getall(buf.data(), int(buf.size())), 0);
  EXPECT_EQ(buf, expected);

  // One byte short, with room for every entry but not for the closing NUL. The call must fail and
  // leave a buffer that reads as an empty list.
  std::string small(expected.size() - 1, '#');
  EXPECT_EQ(nvram_getall(small.data(), int(small.size())), -1);
  EXPECT_EQ(small[0], '\0');
}

TEST_F(NvramStore, RefusedKeysLeaveTheStoreUnchanged) {
  ASSERT_EQ(nvram_set("keep", "v"), 0);
  // 511 bytes is the longest key accepted; too_long below is one byte over.
  ASSERT_EQ(nvram_set(std::string(511, 'k').c_str(), "longest"), 0);
  const std::vector<std::string> before = all();
  const std::string too_long(512, 'k');
  for (const char *bad : {"", "a=b", "=", "a\nb", "\n", too_long.c_str()}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(nvram_set(bad, "x"), 0);
    EXPECT_NE(nvram_unset(bad), 0);
    EXPECT_NE(nvram_seti(bad, 1), 0);
    EXPECT_EQ(nvram_get(bad), nullptr);
    // The caller still gets the default, but nothing is stored under the bad key, as the
    // comparison with before shows.
    EXPECT_STREQ(nvram_default_get(bad, "d"), "d");
  }
  EXPECT_NE(nvram_set(nullptr, "x"), 0);
  // The key is checked after formatting: neither argument holds '=', but the result "a=b" does.
  EXPECT_NE(nvram_nset("x", "%s=%s", "a", "b"), 0);
  EXPECT_NE(nvram_nset("x", "%0600d", 1), 0);  // does not fit a key
  EXPECT_EQ(all(), before);
  // The newline in the key is logged as a backslash and an n, so the entry stays on one line.
  EXPECT_NE(journal().find("log nvram 'set: refused key \"a\\nb\"'"), std::string::npos)
      << journal();
}

TEST_F(NvramStore, StatesReportChangesOfTheirList) {
  nvram_set("a", "1");
  nvram_set("b", "2");
  const char *list = "a b";
  EXPECT_NE(nvram_states(list), 0);  // a new list reports a change
  EXPECT_EQ(nvram_states(list), 0);  // nothing changed
  EXPECT_EQ(nvram_states(list), 0);
  EXPECT_EQ(nvram_delstates(list), 0);
  EXPECT_NE(nvram_states(list), 0);  // forgotten: a change again
  EXPECT_EQ(nvram_states(list), 0);

  nvram_set("b", "3");
  EXPECT_NE(nvram_states(list), 0);
  EXPECT_EQ(nvram_states(list), 0);
  // Moving text between values is a change too (values are kept apart).
  nvram_set("a", "13");
  // The values go from "1" and "3" to "13" and "". Run together both read "13", so only a snapshot
  // that keeps them apart notices.
  nvram_set("b", "");
  EXPECT_NE(nvram_states(list), 0);
  nvram_unset("b");  // unset reads as ""
  EXPECT_EQ(nvram_states(list), 0);

  // Lists are recorded independently; state_change drops those holding key.
  EXPECT_NE(nvram_states("b c"), 0);
  EXPECT_NE(nvram_states("c"), 0);
  // Drops the snapshots of "a b" and "b c", which both hold the word b, and leaves that of "c".
  // The next three checks show this.
  EXPECT_EQ(nvram_state_change("b"), 0);
  EXPECT_NE(nvram_states(list), 0);
  EXPECT_NE(nvram_states("b c"), 0);
  EXPECT_EQ(nvram_states("c"), 0);
  // A word that merely contains the key does not count.
  EXPECT_EQ(nvram_states("ab"), 1);
  // The list "ab" has just been recorded. If the key were matched as part of a word, this would
  // drop it and the next check would report a change.
  nvram_state_change("a");
  EXPECT_EQ(nvram_states("ab"), 0);

  // Snapshots are not settings.
  for (const auto &kv : all()) EXPECT_TRUE(kv == "a=13") << kv;
}

TEST_F(NvramStore, FileWriters) {
  nvram_set("ca", "-----BEGIN-----\nAB\n-----END-----\n");
  ASSERT_EQ(nvram2file("ca", "/tmp/ca.pem"), 0);
  EXPECT_EQ(slurp(root + "/tmp/ca.pem"), "-----BEGIN-----\nAB\n-----END-----\n");
  struct stat st;
  ASSERT_EQ(stat((root + "/tmp/ca.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Shorter than the text already in the file, so a tail left over from the first write would
  // show.
  nvram_set("ca", "second");
  ASSERT_EQ(writenvram("ca", "/tmp/ca.pem"), 0);
  EXPECT_EQ(slurp(root + "/tmp/ca.pem"), "second");
  // Takes the path first and the key second, the reverse of writenvram.
  ASSERT_EQ(write_nvram("/tmp/other", "ca"), 0);
  EXPECT_EQ(slurp(root + "/tmp/other"), "second");

  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("head:", f);
  ASSERT_EQ(fwritenvram("ca", f), 0);
  // An unset key succeeds and adds nothing, so the file ends up with just "head:second".
  ASSERT_EQ(fwritenvram("missing", f), 0);
  // Besides going back to the start, this is what allows reading from a stream that was just
  // written to.
  rewind(f);
  char buf[64] = {};
  // Reads at most one byte less than the zeroed buffer holds, which leaves a terminator for the
  // string comparison.
  EXPECT_EQ(fread(buf, 1, sizeof buf - 1, f), strlen("head:second"));
  EXPECT_STREQ(buf, "head:second");
  fclose(f);
}

TEST_F(NvramStore, RuntimeFilesAreOwnerOnly) {
  // The write comes first so that the store has created its directory and files before they are
  // examined.
  nvram_set("k", "v");
  EXPECT_EQ(nvram_runtime_dir(), root + "/tmp/nvram");
  struct stat st;
  ASSERT_EQ(stat(nvram_runtime_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto &e : std::filesystem::directory_iterator(nvram_runtime_dir())) {
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    // Looks only at the group and other bits; the owner's bits may differ from file to file.
    EXPECT_EQ(st.st_mode & 0077, 0u) << e.path();
  }
}
