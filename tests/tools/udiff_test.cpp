// The unified diff of the plan: small cases exactly as diff -u prints them,
// and for every case, patch(1) turns the old text into the new one.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"
#include "tools/udiff.h"

namespace {

// Both ends are inclusive and every line ends in a newline; from > to gives "". The tag goes
// before the newline, so numbered(1, 5, "x") shares no line with numbered(1, 5).
std::string numbered(int from, int to, const std::string &tag = "") {
  std::string s;
  for (int i = from; i <= to; i++) s += "line " + std::to_string(i) + tag + "\n";
  return s;
}

struct Case {
  const char *name;
  std::string a, b;
};

}  // namespace

TEST(UnifiedDiff, SmallCasesAsDiffPrintsThem) {
  EXPECT_EQ(unified_diff("same\n", "same\n"), "");
  EXPECT_EQ(unified_diff(numbered(1, 10), numbered(1, 5) + "new\n" + numbered(6, 10)),
            "@@ -3,6 +3,7 @@\n line 3\n line 4\n line 5\n+new\n line 6\n line 7\n line 8\n");
  // An empty side is written as start 0, count 0.
  EXPECT_EQ(unified_diff("", "a\nb\n"), "@@ -0,0 +1,2 @@\n+a\n+b\n");
  // Neither text ends in a newline, so the marker follows the last line of each side.
  EXPECT_EQ(unified_diff("a\nb", "a\nc"),
            "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n");
}

TEST(UnifiedDiff, PatchTurnsTheOldTextIntoTheNew) {
  std::string many_changes;
  // 7 and 3001 share no factor, so the 3000 numbers all differ. None carries the "line " prefix,
  // so no old line survives.
  for (int i = 0; i < 3000; i++) many_changes += std::to_string(i * 7 % 3001) + "\n";
  const Case cases[] = {
      {"insert in the middle", numbered(1, 40), numbered(1, 20) + "x\ny\n" + numbered(21, 40)},
      {"delete at the start", numbered(1, 9), numbered(4, 9)},
      {"change at the end", numbered(1, 9), numbered(1, 8) + "nine\n"},
      {"two hunks", numbered(1, 30), numbered(1, 2) + "A\n" + numbered(3, 27) + "B\n" + numbered(28, 30)},
      {"nearby changes merge", numbered(1, 20), numbered(1, 5) + "a\n" + numbered(7, 9) + "b\n" + numbered(11, 20)},
      {"everything replaced", numbered(1, 5), numbered(1, 5, "x")},
      {"to empty", numbered(1, 3), ""},
      {"no final newline", "a\nb\nc", "a\nB\nc"},
      {"more edits than the search allows", numbered(1, 3000), many_changes},
  };
  testsupport::Sandbox sb;
  for (const Case &c : cases) {
    sb.write("/old", c.a);
    std::string d = unified_diff(c.a, c.b);
    // unified_diff returns only the hunks; the two file header lines are added for patch.
    sb.write("/patch", "--- old\n+++ new\n" + d);
    testsupport::RunResult r = testsupport::run_program(
        {"patch", "-s", "-p0", "-o", sb.path("/out"), sb.path("/old"), sb.path("/patch")});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.out << r.err << d.substr(0, 600);
    // The "?" keeps a missing output file from passing as the empty text of the "to empty" case.
    EXPECT_TRUE(sb.read("/out").value_or("?") == c.b) << c.name;
  }
}
