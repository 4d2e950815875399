// The system log (syslogd, klogd) and the scheduler (cron) with the job
// files it reads from /tmp/cron.d.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/conf_file.h"

inline constexpr const char *kCronDir = "/tmp/cron.d";

// One job file of /tmp/cron.d: its name and its text.
struct CronFile {
  std::string name;
  ConfFile file;
};

// The job files the settings ask for, in the order they are written.
// minute_now is the minute of the local time (the hotspot keep-alive runs
// three minutes after it, every hour). Jobs whose schedule or values fail
// their check are left out and logged under "cron".
std::vector<CronFile> build_cron_files(int minute_now);

// The job files a cron start removes before it writes the new ones.
const std::vector<std::string> &cron_removable_files();

// One schedule field of a crontab line: "*", a number from lo to hi, a
// range "A-B", either with a step "/N", and lists of them joined by ",".
bool is_cron_field(std::string_view s, int lo, int hi);

// The arguments of the system log daemon: RAM log, or the flash log at
// flash_file.
std::vector<std::string> syslogd_argv(const std::string &flash_file);
