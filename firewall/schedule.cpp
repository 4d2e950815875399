// Time-of-day scheduling of the access-restriction rules: a rule is in force
// while lan2wan holds a jump to its chain grp_k. The firewall start writes
// the jumps in force now, the state file /tmp/.rule (which jumps the
// schedule logic put there) and /tmp/crontab (one add and one del job per
// scheduled rule); "filter add|del k" (from cron) and filtersync switch the
// jumps in the running rule set under the firewall lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/logging.h"
#include "firewall/firewall.h"
#include "platform/clock.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kRuleState = "/tmp/.rule";
constexpr const char *kCrontab = "/tmp/crontab";

struct Schedule {
  int sh = 0, sm = 0, eh = 0, em = 0;
  std::string days;
};

bool always(const std::string &tod) { return tod == "0:0 23:59 0-0" || tod == "0:0 23:59 0-6"; }

// "%d:%d %d:%d %s", with the times and the weekday list as cron takes them
// (a list that cron would refuse would also reach its table unchecked).
bool parse(const std::string &tod, Schedule &s) {
  char days[256];
  for (unsigned char c : tod)
    if (c < 0x20 || c == 0x7f) return false;  // nothing after a newline is read silently
  if (tod.size() > 200 ||
      sscanf(tod.c_str(), "%d:%d %d:%d %255s", &s.sh, &s.sm, &s.eh, &s.em, days) != 5)
    return false;
  s.days = days;
  return s.sh >= 0 && s.sh <= 23 && s.eh >= 0 && s.eh <= 23 && s.sm >= 0 && s.sm <= 59 &&
         s.em >= 0 && s.em <= 59 && is_cron_field(s.days, 0, 7);
}

bool day_in(const std::string &days, int wday) {
  bool flag[7] = {};
  for (const auto &tok : split_words(days, ",")) {
    int a, b;
    if (sscanf(tok.c_str(), "%d-%d", &a, &b) == 2) {
      for (int d = a; d <= b; ++d)
        if (d >= 0 && d <= 6) flag[d] = true;
    } else if (sscanf(tok.c_str(), "%d", &a) == 1 && a >= 0 && a <= 6) {
      flag[a] = true;
    }
  }
  return wday >= 0 && wday <= 6 && flag[wday];
}

bool window_in(const Schedule &s, int now) {
  int start = s.sh * 100 + s.sm, end = s.eh * 100 + s.em;
  if (start < end) return start <= now && now <= end;
  return now >= start || now <= end;
}

// The fields of /tmp/.rule (at most the first 99 characters, up to the first
// field that is not "0" or "1"); false when the file cannot be read.
bool read_state(std::vector<int> &fields) {
  auto text = read_file(kRuleState);
  if (!text) return false;
  std::string line = text->substr(0, text->find('\n')).substr(0, 99);
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(',', pos);
    std::string f = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (f.empty() || (f[0] != '0' && f[0] != '1')) break;
    fields.push_back(f[0] - '0');
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return true;
}

}  // namespace

int tod_state(int k, const LocalNow &now) {
  std::string tod = nvram_nget("filter_tod%d", k);
  if (tod.empty()) return 0;
  if (always(tod)) return 1;
  Schedule s;
  if (!parse(tod, s)) return 0;
  return day_in(s.days, now.wday) && window_in(s, now.hm) ? 2 : 0;
}

int write_schedule_step() {
  const LocalNow now = local_now();
  std::string state, cron;
  for (int k = 1; k <= 20; ++k) {
    int f = 0;
    std::string tod = nvram_nget("filter_tod%d", k);
    if (*nvram_nget("filter_rule%d", k)) {
      Schedule s;
      if (tod.empty()) {
        rule_append("lan2wan -j grp_%d", k);
      } else if (always(tod)) {
        rule_append("lan2wan -j grp_%d", k);
        f = 1;
      } else if (parse(tod, s)) {
        char line[320];
        snprintf(line, sizeof line, "%02d %2d * * %s root /sbin/filter add %d\n", s.sm, s.sh,
                 s.days.c_str(), k);
        cron += line;
        snprintf(line, sizeof line, "%02d %2d * * %s root /sbin/filter del %d\n", s.em, s.eh,
                 s.days.c_str(), k);
        cron += line;
        if (day_in(s.days, now.wday) && window_in(s, now.hm)) {
          rule_append("lan2wan -j grp_%d", k);
          f = 1;
        }
      } else {
        fw_skip("access rule schedule (filter_tod)", tod);
      }
    }
    state += std::to_string(f) + ",";
  }
  state += "\n";
  bool ok = write_file_atomic(kRuleState, state, 0644) == 0;
  ok = write_file_atomic(kCrontab, cron, 0644) == 0 && ok;
  return ok ? 1 : 0;
}

int update_rule_state(int on, int k) {
  std::vector<int> fields;
  if (!read_state(fields)) return -1;
  int sum = 0;
  for (int i = 1; i < k && i <= (int)fields.size(); ++i) sum += fields[i - 1];
  if (k >= 1 && k <= (int)fields.size()) fields[k - 1] = on ? 1 : 0;
  std::string text;
  for (int f : fields) text += std::to_string(f) + ",";
  text += "\n";
  if (write_file_atomic(kRuleState, text, 0644) != 0) return -1;
  return sum;
}

void set_group_active(int on, int k) {
  firewall_lock();
  int p = update_rule_state(on, k);
  if (p >= 0) {
    std::string chain = "grp_" + std::to_string(k), pos = std::to_string(p + 1);
    eval_va_silence("iptables", "-w", kXtablesWait, "-D", "lan2wan", "-j", chain.c_str(), nullptr);
    if (on)
      eval_va("iptables", "-w", kXtablesWait, "-I", "lan2wan", pos.c_str(), "-j", chain.c_str(),
              nullptr);
  }
  firewall_unlock();
  remove_file("/tmp/.fw_lock");
}

int filter_main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: filter [add|del] number\n", stderr);
    return -1;
  }
  int k = atoi(argv[2]);
  if (k <= 0 || k > 20) return 0;
  if (strcmp(argv[1], "add") == 0) set_group_active(1, k);
  if (strcmp(argv[1], "del") == 0) set_group_active(0, k);
  return 0;
}

int filtersync_main(int, char **) {
  if (!read_file(kRuleState)) return 0;
  const LocalNow now = local_now();
  int state[21];
  bool due = false;
  for (int k = 1; k <= 20; ++k) {
    state[k] = tod_state(k, now);
    bool enabled = nvram_nmatch("1", "tod%d_enabled", k);
    if ((state[k] == 0 && enabled) || (state[k] == 2 && !enabled)) due = true;
  }
  bool sfe = due && !nvram_match("sfe", "0");
  if (sfe) stop_sfe();
  for (int k = 1; k <= 20; ++k) {
    bool enabled = nvram_nmatch("1", "tod%d_enabled", k);
    char key[32];
    snprintf(key, sizeof key, "tod%d_enabled", k);
    if (state[k] == 0 && enabled) {
      nvram_unset(key);
      set_group_active(0, k);
    } else if (state[k] == 2 && !enabled) {
      nvram_set(key, "1");
      set_group_active(1, k);
    }
  }
  if (sfe) start_sfe();
  return 0;
}
