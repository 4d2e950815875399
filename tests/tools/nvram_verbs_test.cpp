// The nvram command's operator verbs, run as a program in a sandbox root:
// changes against the flash image, revert, values through files (beyond the
// argument limit), show by prefix and as JSON.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

// Runs one verb against the sandbox's store and hands back the raw result. It checks nothing
// itself, so each caller looks at status and err where they matter.
RunResult nvram(const Sandbox &sb, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {NVRAM_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb.run(argv);
}

// 1 MiB of lines: far past the 128 KiB a single argument may hold.
std::string mebibyte_value() {
  std::string v;
  // The loop overshoots by part of a line and the resize cuts back to exactly 1048576 bytes, so
  // the value ends without a newline.
  for (int i = 0; v.size() < (1u << 20); i++) v += "line " + std::to_string(i) + " of a long certificate\n";
  v.resize(1u << 20);
  return v;
}

}  // namespace

// The commit makes the flash image that later edits are compared with. One key is then added, one
// changed and one removed, with "kept" as the control that must not show up, and revert has to
// undo all three.
TEST(NvramVerbs, ChangesRevertAndAMebibyteValueThroughFiles) {
  Sandbox sb;
  sb.set({{"kept", "same"}, {"edited", "old"}, {"dropped", "x"}});
  ASSERT_EQ(nvram(sb, {"commit"}).status, 0);
  EXPECT_EQ(nvram(sb, {"changes"}).out, "");

  std::string big = mebibyte_value();
  sb.write("/in/cert.pem", big);
  RunResult set = nvram(sb, {"setfile", "cert", sb.path("/in/cert.pem")});
  ASSERT_EQ(set.status, 0) << set.err;
  sb.set("edited", "new\nline");
  ASSERT_EQ(nvram(sb, {"unset", "dropped"}).status, 0);

  // Only there to create /out: getfile gets a plain path outside the sandbox helpers, which would
  // make the directory.
  sb.write("/out/.keep", "");
  RunResult got = nvram(sb, {"getfile", "cert", sb.path("/out/cert.pem")});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(sb.read("/out/cert.pem") == big) << "the value came back changed";
  EXPECT_EQ(testsupport::file_mode(sb.path("/out/cert.pem")), "600");
  EXPECT_TRUE(nvram(sb, {"getfile", "cert", "-"}).out == big);

  RunResult ch = nvram(sb, {"changes"});
  ASSERT_EQ(ch.status, 0) << ch.err;
  std::vector<std::string> lines = testsupport::lines_of(ch.out);
  ASSERT_EQ(lines.size(), 3u) << ch.out.substr(0, 400);
  // A newline in a value is printed as backslash and n, which keeps each change on one line, even
  // the one with the mebibyte value. Only its start is compared.
  EXPECT_EQ(lines[0].rfind("added cert=line 0 of a long certificate\\nline 1 ", 0), 0u);
  EXPECT_EQ(lines[1], "changed edited=new\\nline (flash: old)");
  EXPECT_EQ(lines[2], "removed dropped (flash: x)");

  RunResult rv = nvram(sb, {"revert"});
  ASSERT_EQ(rv.status, 0) << rv.err;
  EXPECT_EQ(nvram(sb, {"changes"}).out, "");
  EXPECT_EQ(nvram(sb, {"show"}).out, "dropped=x\nedited=old\nkept=same\n");
}

TEST(NvramVerbs, RefusalsSayWhyAndChangeNothing) {
  Sandbox sb;
  sb.set("k", "v");
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // The explicit length 3 keeps the NUL and the "b"; without it the string would end after "a".
  sb.write("/in/nul", std::string("a\0b", 3));
  sb.write("/in/ok", "fine");
  const Case cases[] = {
      {{"revert"}, "no flash image"},  // nothing to go back to: the store stays
      {{"getfile", "never_set", sb.path("/out/x")}, "is not set"},
      {{"setfile", "k", sb.path("/in/nul")}, "NUL"},
      {{"setfile", "k", sb.path("/in/missing")}, "cannot read"},
      {{"setfile", "bad=key", sb.path("/in/ok")}, "cannot set"},
  };
  // All the cases share one store that was never committed, so the "k=v" check after the loop
  // covers every refusal together.
  for (const Case &c : cases) {
    RunResult r = nvram(sb, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
  }
  EXPECT_FALSE(sb.exists("/out/x"));
  EXPECT_EQ(nvram(sb, {"show"}).out, "k=v\n");
  // get keeps its output and status for scripts.
  RunResult g = nvram(sb, {"get", "never_set"});
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out, "\n");
}

TEST(NvramVerbs, ShowByPrefixAndAsJson) {
  Sandbox sb;
  // "wanup" starts with "wan" but not with "wan_", so the JSON below must leave it out. The bytes
  // ff 01 are not UTF-8 and come back as base64 "/wE=", while the valid "caf\xc3\xa9" stays a
  // plain string.
  sb.set({{"wan_proto", "dhcp"}, {"wan_note", "say \"hi\"\\\n\ttab"}, {"wanup", "1"},
          {"lan_ipaddr", "192.168.1.1"}, {"wan_raw", "\xff\x01"}, {"wan_utf8", "caf\xc3\xa9"}});
  EXPECT_EQ(nvram(sb, {"show", "lan_"}).out, "lan_ipaddr=192.168.1.1\n");
  EXPECT_EQ(nvram(sb, {"show", "nothing_"}).out, "");
  RunResult j = nvram(sb, {"show", "wan_", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  // Every value unambiguous: escapes in strings, bytes that are not UTF-8
  // as base64.
  EXPECT_EQ(j.out,
            "{\n"
            "  \"wan_note\": \"say \\\"hi\\\"\\\\\\n\\ttab\",\n"
            "  \"wan_proto\": \"dhcp\",\n"
            "  \"wan_raw\": {\"base64\":\"/wE=\"},\n"
            "  \"wan_utf8\": \"caf\xc3\xa9\"\n"
            "}\n");
  // The flag may also stand before the prefix, and no match still gives a valid, empty object.
  EXPECT_EQ(nvram(sb, {"show", "--json", "nothing_"}).out, "{}\n");
}
