// The system log and the scheduler. The log is kept in RAM, or on the flash
// file system with two older generations; cron's job files are rebuilt
// whole at every cron start from the settings.
#include "daemons/logging.h"

#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "init/build_info.h"
#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/timezone.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kFlashLogDir = "/jffs/log";
constexpr const char *kFlashLog = "/jffs/log/messages";

// One item of a schedule field: "*", N or A-B, optionally "/STEP".
bool is_cron_item(std::string_view item, int lo, int hi) {
  size_t slash = item.find('/');
  std::string_view base = item.substr(0, slash);
  if (slash != std::string_view::npos && !is_number(item.substr(slash + 1), 1, hi)) return false;
  if (base == "*") return true;
  size_t dash = base.find('-');
  if (dash == std::string_view::npos) return slash == std::string_view::npos && is_number(base, lo, hi);
  auto first = parse_number(base.substr(0, dash), lo, hi);
  auto last = parse_number(base.substr(dash + 1), lo, hi);
  return first && last && *first <= *last;
}

// The ranges of the five schedule fields: minute, hour, day, month, weekday.
constexpr int kFieldLo[5] = {0, 0, 1, 1, 0};
constexpr int kFieldHi[5] = {59, 23, 31, 12, 7};

// A job built from settings: its schedule fields are checked one by one,
// so a value can carry neither a second line nor a command of its own.
// false (logged) when a field fails.
bool schedule_ok(ConfFile &f, const char *what,
                 const std::vector<std::pair<const char *, int>> &fields) {
  for (const auto &[key, idx] : fields) {
    const char *v = nvram_safe_get(key);
    if (!is_cron_field(v, kFieldLo[idx], kFieldHi[idx])) {
      conf_refuse(f, std::string(what) + " job (" + key + ")", v);
      return false;
    }
  }
  return true;
}

// A user name of a system crontab line.
bool is_cron_user(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return s[0] < '0' || s[0] > '9';
}

// The administrator's crontab lines, one by one: each must be a comment, a
// variable assignment or a complete job line (schedule, user, command).
// A tab separates like a blank. Lines that fail are skipped and logged.
void add_admin_jobs(ConfFile &f, std::string_view value) {
  static const char *const kSpecial[] = {"@reboot", "@yearly", "@annually", "@monthly",
                                         "@weekly", "@daily",  "@midnight", "@hourly"};
  for (std::string line : split_words(value, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char &c : line)
      if (c == '\t') c = ' ';
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string_view body = std::string_view(line).substr(start);
    bool ok = is_conf_text(line, 4096);
    if (ok && body[0] != '#') {
      std::vector<std::string> w = split_words(body, " ");
      size_t eq = body.find('=');
      bool assignment = eq != std::string_view::npos && eq > 0 &&
                        body.substr(0, eq).find(' ') == std::string_view::npos && body[0] != '@' &&
                        body[0] != '*' && (body[0] < '0' || body[0] > '9');
      if (!assignment) {
        size_t fields = 0;
        if (body[0] == '@') {
          ok = false;
          for (const char *s : kSpecial) ok = ok || w[0] == s;
          fields = 1;
        } else {
          fields = 5;
          for (size_t i = 0; ok && i < 5; ++i)
            ok = i < w.size() && is_cron_field(w[i], kFieldLo[i], kFieldHi[i]);
        }
        // The user, then a command.
        ok = ok && w.size() > fields + 1 && is_cron_user(w[fields]);
      }
    }
    if (ok) {
      conf_line(f, line);
    } else {
      conf_refuse(f, "cron_jobs line", line);
    }
  }
}

// The hotspot service's keep-alive: a request every hour at minute, its
// query filled from checked settings; the uptime is taken by the shell
// when the job runs. "%" is escaped, as cron would read it as a newline.
bool add_hotspot_job(ConfFile &f, int minute) {
  const char *host = nvram_safe_get("hotss_uphost");
  std::string mac = nvram_safe_get("wl0_hwaddr");
  const char *op = nvram_safe_get("hotss_operatorid");
  const char *loc = nvram_safe_get("hotss_locationid");
  auto id_ok = [](std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.'))
        return false;
    return true;
  };
  const char *bad = !is_domain(host) ? "hotss_uphost"
                    : !is_mac(mac)   ? "wl0_hwaddr"
                    : !id_ok(op)     ? "hotss_operatorid"
                    : !id_ok(loc)    ? "hotss_locationid"
                                     : nullptr;
  if (bad) {
    const char *v = nvram_safe_get(bad);
    conf_refuse(f, std::string("hotspot keep-alive job (") + bad + ")", v);
    return false;
  }
  for (char &c : mac)
    if (c == ':') c = '-';
  std::string date = build_date_long();
  for (char &c : date)
    if (c == ' ') c = '-';
  return conf_linef(f,
                    "%d * * * * root /usr/bin/wget \"http://%s/up.php?mac=%s&nasid=%s_%s&os_date=%s"
                    "&install=2&uptime=$(uptime | sed -e 's/ /\\%%20/g' -e 's/:/\\%%3A/g' "
                    "-e 's/,/\\%%2C/g')\" -O /tmp/lastup.html",
                    minute, host, mac.c_str(), op, loc, date.c_str());
}

ConfFile cron_conf() {
  ConfFile f;
  f.tag = "cron";
  return f;
}

}  // namespace

bool is_cron_field(std::string_view s, int lo, int hi) {
  if (s.empty() || s.size() > 128) return false;
  for (const std::string &item : split_words(s, ","))
    if (!is_cron_item(item, lo, hi)) return false;
  // No empty item ("1,,2", a trailing comma).
  return s.front() != ',' && s.back() != ',' && s.find(",,") == std::string_view::npos;
}

const std::vector<std::string> &cron_removable_files() {
  static const std::vector<std::string> names = {"pppoe_reconnect", "check_schedules",
                                                 "ppp_peer_backup", "cron_jobs",
                                                 "hotss_checkalive"};
  return names;
}

std::vector<CronFile> build_cron_files(int minute_now) {
  std::vector<CronFile> out;
  auto add = [&](const char *name) -> ConfFile & {
    out.push_back({name, cron_conf()});
    return out.back().file;
  };
  conf_line(add("check_ps"), "*/2 * * * * root /sbin/check_ps");

  if (nvram_matchi("reconnect_enable", 1)) {
    ConfFile f = cron_conf();
    if (schedule_ok(f, "pppoe_reconnect", {{"reconnect_minutes", 0}, {"reconnect_hours", 1}})) {
      conf_linef(f, "%s %s * * * root /sbin/service wan_redial start",
                 nvram_safe_get("reconnect_minutes"), nvram_safe_get("reconnect_hours"));
      out.push_back({"pppoe_reconnect", f});
    }
  }
  if (nvram_matchi("schedule_enable", 1) && nvram_matchi("schedule_hour_time", 2)) {
    ConfFile f = cron_conf();
    if (schedule_ok(f, "check_schedules",
                    {{"schedule_minutes", 0}, {"schedule_hours", 1}, {"schedule_weekdays", 4}})) {
      conf_linef(f, "%s %s * * %s root /sbin/service run_rc_shutdown start; /sbin/reboot",
                 nvram_safe_get("schedule_minutes"), nvram_safe_get("schedule_hours"),
                 nvram_safe_get("schedule_weekdays"));
      out.push_back({"check_schedules", f});
    }
  }
  if (nvram_matchi("jffs_mounted", 1)) {
    ConfFile &f = add("ppp_peer_backup");
    if (nvram_matchi("pppoeserver_enabled", 1))
      conf_line(f, "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/");
    if (nvram_matchi("pptpd_enable", 1))
      conf_line(f, "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/");
  }
  if (!nvram_empty("cron_jobs")) {
    ConfFile f = cron_conf();
    add_admin_jobs(f, nvram_safe_get("cron_jobs"));
    out.push_back({"cron_jobs", f});
  }
  if (nvram_matchi("hotss_enable", 1)) {
    ConfFile f = cron_conf();
    if (add_hotspot_job(f, (minute_now + 3) % 60)) out.push_back({"hotss_checkalive", f});
  }
  return out;
}

std::vector<std::string> syslogd_argv(const std::string &flash_file) {
  std::vector<std::string> argv = {"syslogd", "-t", "-Z"};
  if (!flash_file.empty()) argv.insert(argv.end(), {"-b", "5"});
  argv.push_back("-L");
  // The remote log host: an address or a name, optionally ":PORT".
  std::string rem = nvram_safe_get("syslogd_rem_ip");
  if (!rem.empty()) {
    size_t colon = rem.rfind(':');
    std::string host = colon == std::string::npos ? rem : rem.substr(0, colon);
    bool port_ok = colon == std::string::npos || is_port(std::string_view(rem).substr(colon + 1));
    if (port_ok && (is_ipv4(host) || is_domain(host)))
      argv.insert(argv.end(), {"-R", rem});
    else
      ost_loginfo("syslogd", "syslogd_rem_ip refused (not a host): %s", log_safe(rem).c_str());
  }
  if (!flash_file.empty()) argv.insert(argv.end(), {"-O", flash_file});
  return argv;
}

extern "C" {

void start_syslog(void) {
  stop_syslog();
  if (nvram_geti("syslogd_enable") == 0) return;
  update_timezone();
  std::string flash_file;
  if (nvram_matchi("syslogd_jffs2", 1) && !nvram_matchi("flash_active", 1)) {
    make_dirs(kFlashLogDir, 0700);
    eval_va("cp", "-f", "/jffs/log/messages.old", "/jffs/log/messages.old.old", nullptr);
    eval_va("cp", "-f", "/jffs/log/messages", "/jffs/log/messages.old", nullptr);
    if (write_file_atomic(kFlashLog, "", 0600) == 0)
      flash_file = kFlashLog;
    else
      ost_loginfo("syslogd", "cannot create %s, logging to RAM", kFlashLog);
  }
  // Both go to the background: each start checks its daemon runs then.
  start_forking_daemon(syslogd_argv(flash_file), "syslogd");
  if (nvram_geti("klogd_enable") != 0) start_forking_daemon({"klogd"}, "klogd");
}

void start_cron(void) {
  if (nvram_matchi("cron_enable", 0)) return;
  ost_system("grep -q crontabs /etc/passwd || echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" >> /etc/passwd");
  stop_cron();
  update_timezone();
  if (!f_exists("/var/spool")) {
    make_dirs("/var/spool", 0755);
    make_dirs("/var/spool/cron", 0700);
  }
  make_dirs(kCronDir, 0700);
  for (const std::string &name : cron_removable_files()) remove_file(std::string(kCronDir) + "/" + name);

  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  for (const CronFile &job : build_cron_files(local.tm_min))
    conf_write(job.file, std::string(kCronDir) + "/" + job.name, 0644);

  for (const char *dir : {"/tmp/mycron.d", "/jffs/mycron.d", "/mmc/mycron.d"})
    if (f_exists(dir)) eval_va("cp", "-af", (std::string(dir) + "/.").c_str(), "/tmp/cron.d/", nullptr);
  start_forking_daemon({"cron"}, "cron");
}

}  // extern "C"
