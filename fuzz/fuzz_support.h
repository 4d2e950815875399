// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Points this process at a private sandbox root (SERVICE_ROOT), so log
// lines and effects of the code under test go to its journal rather than
// to the system. Call from LLVMFuzzerInitialize; the root is removed at exit.
void fuzz_enter_sandbox();
// Once per input: empties the journal now and then so it stays small.
void fuzz_tick();

// The input as text.
inline std::string_view fuzz_text(const uint8_t *data, size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}
// Splits at the first '\n': the first line and the rest (empty when there
// is no '\n').
std::pair<std::string_view, std::string_view> fuzz_first_line(std::string_view text);
// Text up to the first NUL (what a C string would hold).
std::string fuzz_cstr(std::string_view text);

// Aborts with a message (libFuzzer then saves the input) when ok is false.
void fuzz_check(bool ok, const char *what, std::string_view input);
