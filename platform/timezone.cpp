// /etc/TZ from the `time_zone` setting.
#include "platform/timezone.h"

#include <string>

#include "platform/nvram.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

constexpr const char *kTzFile = "/etc/TZ";

// A value fit for the one-line file: no control character (a newline would
// add a line), no "..".
bool usable_zone(const std::string &tz) {
  return is_conf_text(tz) && tz.find("..") == std::string::npos;
}

}  // namespace

int update_timezone() {
  std::string tz = nvram_safe_get("time_zone");
  if (tz.empty()) return -1;
  if (!usable_zone(tz)) {
    ost_loginfo("timezone", "time_zone holds a control character or \"..\", %s not written", kTzFile);
    return -1;
  }
  if (!sandbox_mode() && !host_effects_allowed()) {
    journal("timezone", {tz});
    return 0;
  }
  return write_file_atomic(kTzFile, tz + "\n", 0644);
}
