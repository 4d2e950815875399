// The compiled service table against plain data files: table.txt gives the
// names in order with each entry's operations, deps.txt the deps lists and
// proc names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "service/service.h"

namespace {

using namespace svctest;

// Writes an entry in the form of a table.txt line: the name, then a word for each field that is
// not null. An entry x with only start and stop gives "x start stop". The order of the tests must
// match the order of words in the data file.
std::string ops_of(const ServiceEntry &e) {
  std::string s = e.name;
  if (e.start) s += " start";
  if (e.deps) s += " deps";
  if (e.proc) s += " proc";
  if (e.stop) s += " stop";
  if (e.main) s += " main";
  if (e.restart) s += " restart";
  return s;
}

TEST(ServiceTable, NamesOrderAndOperations) {
  std::vector<std::string> want = lines_of(read_text(std::string(TEST_DATA_DIR) + "/service/table.txt"));
  ASSERT_EQ(want.size(), 164u);
  // Fatal because the loop below indexes service_table up to want.size().
  ASSERT_EQ(service_table_size, want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(ops_of(service_table[i]), want[i]) << i;
  // Lookup is exact and finds each entry.
  for (size_t i = 0; i < service_table_size; i++)
    EXPECT_EQ(find_service(service_table[i].name), &service_table[i]);
  // Wrong case, a mere prefix and an empty name must each find nothing.
  EXPECT_EQ(find_service("LAN"), nullptr);
  EXPECT_EQ(find_service("la"), nullptr);
  EXPECT_EQ(find_service(""), nullptr);
}

TEST(ServiceTable, DepsListsAndProcNames) {
  int with_deps = 0;
  for (size_t i = 0; i < service_table_size; i++) with_deps += service_table[i].deps != nullptr;
  auto lines = lines_of(read_text(std::string(TEST_DATA_DIR) + "/service/deps.txt"));
  // The loop only visits entries named in the file; the equal counts catch a table entry with deps
  // that the file leaves out.
  EXPECT_EQ(with_deps, static_cast<int>(lines.size()));
  for (const auto &l : lines) {
    // The first and last bars delimit the fields: "x|y|z" gives name x, deps y and proc z, and
    // "x|y|" has an empty proc.
    size_t a = l.find('|'), b = l.rfind('|');
    std::string name = l.substr(0, a), deps = l.substr(a + 1, b - a - 1), proc = l.substr(b + 1);
    const ServiceEntry *e = find_service(name.c_str());
    ASSERT_NE(e, nullptr) << name;
    ASSERT_NE(e->deps, nullptr) << name;
    EXPECT_EQ(std::string(e->deps()), deps) << name;
    if (proc.empty()) {
      // No proc name means a null pointer here, not a function that returns an empty string.
      EXPECT_EQ(e->proc, nullptr) << name;
    } else {
      ASSERT_NE(e->proc, nullptr) << name;
      EXPECT_EQ(std::string(e->proc()), proc) << name;
    }
  }
}

}  // namespace
