// The custom-script runner and the script-file writer.
#include "init/scripts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kTag = "scripts";

// A leading run of characters from set, as long as it goes.
size_t leading_run(std::string_view s, std::string_view set) {
  size_t n = 0;
  while (n < s.size() && set.find(s[n]) != std::string_view::npos) ++n;
  return n;
}

// A script that is absent is skipped silently, and the result of one that ran is not looked at, so
// callers carry on either way.
void run_if_present(const char *path) {
  if (f_exists(path)) eval_va(path, nullptr);
}

}  // namespace

bool script_name_matches(std::string_view name, std::string_view pattern, bool *needs_exec) {
  *needs_exec = false;
  if (pattern == "S**" || pattern == "K**") {
    std::string set = std::string(1, pattern[0]) + "1234567890";
    // The run counts the letter and the digits together: "S10net" gives 3 and is picked, while
    // "S1net" gives 2 and "S100net" gives 4. Such names fall through to the name-ending test
    // below.
    if (name.size() > 3 && name[0] == pattern[0] && leading_run(name, set) == 3) {
      *needs_exec = true;
      return true;
    }
  }
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // the pattern.
  return name.size() >= pattern.size() && name.substr(name.size() - pattern.size()) == pattern;
}

void run_scripts_in_dir(const char *dir, const char *pattern) {
  std::string mapped = root_path(dir);
  struct stat dst;
  if (stat(mapped.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return;
  // Scripts run as root: a directory anyone may write to could hold
  // anyone's script, so nothing is run from it.
  if (dst.st_mode & S_IWOTH) {
    ost_loginfo(kTag, "%s is writable by anyone: its scripts are not run", log_safe(dir).c_str());
    return;
  }
  struct dirent **list = nullptr;
  // scandir allocates the array and the entries in it; the loop frees each entry, picked or not,
  // and the array goes last.
  int n = scandir(mapped.c_str(), &list, nullptr, alphasort);
  if (n < 0) return;
  for (int i = 0; i < n; ++i) {
    const char *name = list[i]->d_name;
    bool needs_exec = false;
    if (script_name_matches(name, pattern, &needs_exec)) {
      char path[128];
      int len = snprintf(path, sizeof path, "%s/%s", dir, name);
      struct stat st;
      // A path that does not fit in the buffer is skipped, as a cut path could name another file.
      bool runs = len > 0 && static_cast<size_t>(len) < sizeof path;
      if (runs && needs_exec)
        runs = stat(root_path(path).c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
      if (runs) eval_va_silence(path, nullptr);
    }
    free(list[i]);
  }
  free(list);
}

void run_custom_scripts(const char *pattern) {
  for (const char *dir : kScriptDirs) run_scripts_in_dir(dir, pattern);
}

std::string script_text(std::string_view value) {
  std::string text;
  // A value of just "#!" names no interpreter, so it gets the shell line as well.
  if (!(value.size() > 2 && value.substr(0, 2) == "#!")) text = "#!/bin/sh\n";
  for (char c : value)
    if (c != '\r') text += c;
  return text;
}

void write_nvram_script(const char *key) {
  // The file name is the key's: a key that could leave /tmp is refused.
  if (!key || !*key || strlen(key) > 92 || strchr(key, '/')) return;
  std::string path = std::string("/tmp/.") + key;
  const char *value = nvram_safe_get(key);
  if (!*value) {
    remove_file(path);
    return;
  }
  if (write_file_atomic(path, script_text(value), 0700) != 0)
    ost_loginfo(kTag, "cannot write %s", path.c_str());
}

extern "C" {

void start_modules(void) { run_custom_scripts(".startup"); }

void start_wanup(void) { run_custom_scripts(".wanup"); }

void start_run_rc_startup(void) {
  // Writing comes before running: an emptied setting removes the file here, so the next line finds
  // nothing to run.
  write_nvram_script("rc_startup");
  run_if_present("/tmp/.rc_startup");
  run_scripts_in_dir("/opt/etc/init.d", "S**");
}

void start_run_rc_shutdown(void) {
  led_control(1, 0);
  // Shutdown looks for "K**" in all the script directories, while startup runs "S**" from
  // /opt/etc/init.d alone.
  run_custom_scripts("K**");
  write_nvram_script("rc_shutdown");
  run_if_present("/tmp/.rc_shutdown");
}

void start_run_rc_usb(void) {
  write_nvram_script("rc_usb");
  if (f_exists("/tmp/.rc_usb")) {
    // Both values are copied before the script starts, and are passed as its first and second
    // arguments. The keys are unset afterwards even when there is no script, so a later run does
    // not see an old event.
    std::string reason = nvram_safe_get("usb_reason"), dev = nvram_safe_get("usb_dev");
    eval_va("/tmp/.rc_usb", reason.c_str(), dev.c_str(), nullptr);
  }
  nvram_unset("usb_reason");
  nvram_unset("usb_dev");
}

void start_modules_wait(void) {
  for (const char *rcs : {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS",
                          "/mmc/etc/init.d/rcS"})
    run_if_present(rcs);
  start_modules();
  const char *custom = nvram_safe_get("rc_custom");
  // The text is written as it stands, without script_text, and is not run here. It is in place
  // before the rc_startup script runs.
  if (*custom) write_file_atomic("/tmp/.rc_custom", custom, 0700);
  start_run_rc_startup();
}

}  // extern "C"
