// The builder of generated files (platform/conf_file.h).
#include "platform/conf_file.h"

#include <cstdarg>

void conf_refuse(ConfFile &f, std::string_view what, std::string_view value) {
  // The log and left_out both get this shortened, log-safe form, never the raw value.
  std::string shown = log_safe(value, 80);
  ost_loginfo(f.tag.empty() ? "config" : f.tag.c_str(), "left out %.*s \"%s\": not a valid value",
              static_cast<int>(what.size()), what.data(), shown.c_str());
  f.left_out.push_back(std::string(what) + ": " + shown);
}

void conf_refuse_secret(ConfFile &f, std::string_view what, std::string_view value) {
  // The size text replaces the value before conf_refuse sees it, so the secret reaches neither the
  // log nor left_out.
  conf_refuse(f, what, format("(%zu bytes, not shown)", value.size()));
}

bool conf_secret_ok(ConfFile &f, std::string_view what, std::string_view value, size_t max) {
  if (is_conf_text(value, max)) return true;
  conf_refuse_secret(f, what, value);
  return false;
}

namespace {

// Adds line when checked (line itself, or its stand-in for the check)
// passes is_conf_text.
bool add_line(ConfFile &f, std::string_view line, std::string_view checked) {
  // The check reads checked, but line is what gets appended; a refused line leaves text untouched.
  if (!is_conf_text(checked, f.max_line)) {
    conf_refuse(f, "line", line);
    return false;
  }
  f.text.append(line);
  f.text.push_back('\n');
  return true;
}

}  // namespace

bool conf_line(ConfFile &f, std::string_view line) { return add_line(f, line, line); }

bool conf_tab_line(ConfFile &f, std::string_view line) {
  // Blanks stand in for tabs only in this copy; the line is written with its tabs.
  std::string blanked(line);
  for (char &c : blanked)
    if (c == '\t') c = ' ';
  return add_line(f, line, blanked);
}

bool conf_linef(ConfFile &f, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = vformat(fmt, ap);
  va_end(ap);
  // The check runs on the formatted result, so a newline brought in by an argument refuses the
  // whole line.
  return conf_line(f, line);
}

bool conf_value_ok(ConfFile &f, std::string_view what, std::string_view value, size_t max) {
  if (is_conf_text(value, max)) return true;
  conf_refuse(f, what, value);
  return false;
}

bool conf_pair(ConfFile &f, std::string_view key, std::string_view value, std::string_view sep,
               size_t max) {
  // Checking the value first records a refusal under its key instead of "line". conf_line then
  // holds the joined line, key included, to max_line.
  if (!conf_value_ok(f, key, value, max)) return false;
  std::string line;
  line.reserve(key.size() + sep.size() + value.size());
  line.append(key).append(sep).append(value);
  return conf_line(f, line);
}

int conf_write(const ConfFile &f, const std::string &path, int mode) {
  // Refusals do not stop the write; a caller that cares must look at left_out.
  return write_file_atomic(path, f.text, mode);
}
