// routerctl: status, plan and log for the operator (see tools/routerctl.h).
#include "tools/routerctl.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/raw_io.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

// The system log file: what syslogd writes on the router (BusyBox's
// default -O path; the virtual router links it to its run directory).
constexpr const char *kSyslogFile = "/var/log/messages";

int usage() {
  fputs("usage: routerctl status [NAME] [--json]\n"
        "       routerctl plan NAME ACTION [ARGS...]   (ACTION: start, stop, restart, main)\n"
        "       routerctl log [-f] [--warnings]\n",
        stderr);
  return 2;
}

// Undoes the journal's sh quoting of one line: its words.
std::vector<std::string> sh_words(std::string_view line) {
  std::vector<std::string> words;
  std::string w;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      else w += c;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      w += line[++i];
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(w);
      w.clear();
      in_word = false;
    } else {
      w += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

struct LogLine {
  std::string text;      // as shown
  std::string priority;  // "info", "warn", ... ("" when unknown)
  std::string tag_msg;   // "TAG: MESSAGE", for grouping warnings
};

// One line of the source: a syslogd line, or a "log TAG MESSAGE" journal
// line in sandbox mode (other journal lines give nothing).
bool parse_line(const std::string &raw, bool journal_source, LogLine *out) {
  if (journal_source) {
    if (raw.rfind("log ", 0) != 0) return false;
    std::vector<std::string> w = sh_words(raw);
    if (w.size() < 3) return false;
    out->tag_msg = w[1] + ": " + w[2];
    out->text = out->tag_msg;
    out->priority = "info";
    return true;
  }
  out->text = raw;
  // "Mon DD HH:MM:SS HOST FACILITY.PRIORITY TAG[PID]: MESSAGE"
  std::vector<std::string> f = split_words(raw.substr(0, 200), " ");
  out->priority.clear();
  out->tag_msg = raw;
  if (f.size() >= 6) {
    size_t dot = f[4].find('.');
    if (dot != std::string::npos) out->priority = f[4].substr(dot + 1);
    size_t at = raw.find(f[4]);
    std::string rest = at == std::string::npos ? raw : raw.substr(at + f[4].size() + 1);
    size_t colon = rest.find(": ");
    if (colon != std::string::npos) {
      std::string tag = rest.substr(0, colon);
      size_t br = tag.find('[');
      if (br != std::string::npos) tag.resize(br);
      out->tag_msg = tag + ": " + rest.substr(colon + 2);
    } else {
      out->tag_msg = rest;
    }
  }
  return true;
}

// What counts as a warning: a priority of warning or worse, or an info line
// that reports something refused, left out, skipped or failed (our
// programs log those at info level).
bool is_warning(const LogLine &l) {
  // Plain words found anywhere, in any case (no regular expression: the
  // C++ one brings the whole locale library into the program).
  static const char *const kWords[] = {
      "refused",      "rejected",    "left out",    "failed",         "error",
      "cannot",       "could not",   "not written", "not started",    "not loaded",
      "hanging",      "damaged",     "ignor",       "invalid",        "lacks",
      "skipp",        "dropped",     "clamped",     "out of memory",  "still held",
      "offending",    "not in force", "minimal safe", "out of range", "too many",
      "not found"};
  if (l.priority == "warn" || l.priority == "warning" || l.priority == "err" ||
      l.priority == "crit" || l.priority == "alert" || l.priority == "emerg")
    return true;
  if (l.priority == "debug") return false;
  std::string lower = l.tag_msg;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const char *w : kWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

std::string source_path(bool *journal_source) {
  *journal_source = sandbox_mode();
  return *journal_source ? journal_path() : std::string(kSyslogFile);
}

}  // namespace

int routerctl_log(const std::vector<std::string> &args) {
  bool follow = false, warnings = false;
  for (const auto &a : args) {
    if (a == "-f") follow = true;
    else if (a == "--warnings") warnings = true;
    else return usage();
  }
  if (follow && warnings) return usage();
  bool journal_source;
  std::string path = source_path(&journal_source);
  std::optional<std::string> text = read_whole(path);
  if (!text && !follow) {
    fprintf(stderr, "routerctl: no system log at %s%s\n", path.c_str(),
            journal_source ? "" : " (is syslogd running, writing that file?)");
    return 1;
  }
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  auto emit = [&](const std::string &chunk) {
    size_t start = 0;
    while (start < chunk.size()) {
      size_t nl = chunk.find('\n', start);
      if (nl == std::string::npos) break;
      std::string raw = chunk.substr(start, nl - start);
      start = nl + 1;
      LogLine l;
      if (!parse_line(raw, journal_source, &l)) continue;
      if (!warnings) {
        fputs((l.text + "\n").c_str(), stdout);
      } else if (is_warning(l)) {
        if (counts[l.tag_msg]++ == 0) order.push_back(l.tag_msg);
      }
    }
    return start;
  };
  std::string data = text.value_or("");
  size_t used = emit(data);
  if (warnings) {
    for (const auto &m : order) {
      int n = counts[m];
      printf("%s%s\n", m.c_str(), n > 1 ? (" (" + std::to_string(n) + " times)").c_str() : "");
    }
    return fflush(stdout) == 0 ? 0 : 1;
  }
  fflush(stdout);
  if (!follow) return 0;
  // Follow: poll for growth; a file that shrank or was replaced (rotated)
  // is read again from its start.
  std::string pending = data.substr(used);
  size_t offset = data.size();
  struct stat st0 {};
  bool have = stat(path.c_str(), &st0) == 0;
  for (;;) {
    struct timespec ts = {0, 300 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (!have || st.st_ino != st0.st_ino || static_cast<size_t>(st.st_size) < offset) {
      offset = 0;
      pending.clear();
    }
    st0 = st;
    have = true;
    if (static_cast<size_t>(st.st_size) == offset) continue;
    std::optional<std::string> now = read_whole(path);
    if (!now || now->size() < offset) continue;
    pending += now->substr(offset);
    offset = now->size();
    size_t done = emit(pending);
    pending.erase(0, done);
    fflush(stdout);
  }
}

extern "C" int routerctl_main(int argc, char **argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "status") return routerctl_status(args);
  if (cmd == "plan") return routerctl_plan(args);
  if (cmd == "log") return routerctl_log(args);
  if (cmd == "dump-store" && args.empty()) return routerctl_dump_store();
  return usage();
}
