// The builder of generated files: a file's text put together line by line,
// every line held to is_conf_text (platform/checks.h), and written whole.
//
// A value that fails the check is refused: logged under the file's tag in a
// form safe for the log (log_safe), recorded in left_out, and its line is
// not written; the rest of the file is built as usual. A builder of a
// file fills a ConfFile from the settings and returns it; the start that
// applies it writes it with conf_write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/checks.h"
#include "platform/utils.h"

struct ConfFile {
  std::string tag;                     // log tag of refusals ("dnsmasq", "pppd", ...)
  std::string text;                    // the file so far
  std::vector<std::string> left_out;   // one "WHAT: VALUE" (log-safe) per refusal
  size_t max_line = 4096;              // longest line taken
};

// Adds line and a newline; false (refused) when it fails is_conf_text.
bool conf_line(ConfFile &f, std::string_view line);
// Adds a line whose fields are separated by tabs (files whose readers split
// at tabs): held to is_conf_text with tabs taken as blanks, so a newline
// or any other control byte still refuses it.
bool conf_tab_line(ConfFile &f, std::string_view line);
// The same with printf formatting.
bool conf_linef(ConfFile &f, const char *fmt, ...) UTIL_PRINTF(2, 3);
// Adds "KEY<sep>VALUE"; the key is the caller's own text, the value is
// refused (and the line left out) when it fails is_conf_text(value, max).
bool conf_pair(ConfFile &f, std::string_view key, std::string_view value,
               std::string_view sep = "=", size_t max = kConfTextMax);
// Checks a value before the caller puts it into a line of its own making:
// true when it passes is_conf_text(value, max), else refused under what.
bool conf_value_ok(ConfFile &f, std::string_view what, std::string_view value,
                   size_t max = kConfTextMax);
// Records (and logs) a value the caller's own check refused.
void conf_refuse(ConfFile &f, std::string_view what, std::string_view value);
// The same for a secret (pass phrase, key, password): logged and recorded
// by its length only, never its text.
void conf_refuse_secret(ConfFile &f, std::string_view what, std::string_view value);
// conf_value_ok for a secret: a refusal shows its length only.
bool conf_secret_ok(ConfFile &f, std::string_view what, std::string_view value,
                    size_t max = kConfTextMax);
// Writes the text whole: a temporary file beside path, then a rename; the
// file gets mode. 0 on success.
int conf_write(const ConfFile &f, const std::string &path, int mode = 0644);
