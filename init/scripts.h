// The administrator's scripts: files in the script directories picked by
// name, and script texts kept in settings written to /tmp before they run;
// the account files and the password commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/conf_file.h"

// The script directories, searched in this order.
inline constexpr const char *kScriptDirs[] = {
    "/etc/config", "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
    "/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};

// Whether a file name is picked by pattern: "S**" and "K**" take "S" (or
// "K") and two digits followed by at least one more character; any other
// pattern is a name ending. *needs_exec is set when the file must also be
// executable by its owner (the "S**" and "K**" picks).
bool script_name_matches(std::string_view name, std::string_view pattern, bool *needs_exec);

// Runs the matching scripts of one directory in name order, each waited
// for with its output hidden. A directory anyone may write to is not run
// from (logged under "scripts").
void run_scripts_in_dir(const char *dir, const char *pattern);
// run_scripts_in_dir over the script directories in order.
void run_custom_scripts(const char *pattern);
// Writes the script text of key to "/tmp/.KEY" (mode 0700): "#!/bin/sh"
// first unless the text starts with "#!", carriage returns removed. An
// empty or unset key removes the file, so no earlier text runs.
void write_nvram_script(const char *key);
// The text write_nvram_script writes for a value.
std::string script_text(std::string_view value);

// The account files: root and reboot carry the administrator's password
// hash. A value that is not a password hash (empty, malformed, or holding
// ':' or a newline) is refused and the accounts are locked ("!"), so it
// can neither leave root without a password nor add a line.
ConfFile build_passwd(std::string_view passwd_hash);
ConfFile build_group(void);
