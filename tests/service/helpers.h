// Small helpers of the service tests on top of the shared sandbox fixture.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace svctest {

using Lines = std::vector<std::string>;
using testsupport::lines_of;
using testsupport::Sandbox;

inline bool has(const Lines &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline int count(const Lines &lines, const std::string &line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The journal lines of one kind ("kill", "daemon", ...).
inline Lines kind(const Lines &journal, const std::string &k) {
  Lines out;
  for (const auto &l : journal)
    if (l.rfind(k + " ", 0) == 0) out.push_back(l);
  return out;
}

// The journal without its "log" lines.
inline Lines effects(const Lines &journal) {
  Lines out;
  for (const auto &l : journal)
    if (l.rfind("log ", 0) != 0) out.push_back(l);
  return out;
}

// The names in the simulated process table.
inline Lines names(const Sandbox &sb) {
  Lines out;
  for (const auto &l : sb.procs())
    if (!l.empty()) out.push_back(l.substr(0, l.find(' ')));
  return out;
}

// Empties the journal and the debug file.
inline void clear(const Sandbox &sb) {
  sb.clear_journal();
  std::error_code ec;
  std::filesystem::remove(sb.debug_path(), ec);
}

// A companion name of the staging directory, run in the sandbox.
inline testsupport::RunResult companion(const Sandbox &sb, const std::string &name,
                                        const Lines &args) {
  Lines argv = {std::string(STAGING_BINDIR) + "/" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb.run(argv);
}

inline std::string read_text(const std::string &path) {
  return testsupport::slurp(path).value_or("");
}

}  // namespace svctest
