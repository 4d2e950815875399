// Shell quoting of journal and debug words: sh_quote_word, shell_quote and
// sh_join read back through a small POSIX sh word reader give the words
// again. Input: words separated by NUL bytes (a word never holds one).
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr("_@%+=:,./-", c) != nullptr);
}

// The words sh would make of line, or nullopt when the line holds anything
// this reader does not take literally (unquoted specials, expansions, an
// open quote). Blanks separate words; '...' and backslash quoting work as
// in sh; double quotes are not expected and refused. Callers put a
// command word first, so a word holding "=" is no assignment.
std::optional<std::vector<std::string>> sh_words(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      cur.append(line.substr(i + 1, end - i - 1));
      i = end;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 >= line.size() || line[i + 1] == '\n') return std::nullopt;
      cur += line[++i];
      in_word = true;
    } else if (plain(static_cast<unsigned char>(c))) {
      cur += c;
      in_word = true;
    } else {
      return std::nullopt;
    }
  }
  if (in_word) out.push_back(cur);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  std::vector<std::string> words;
  for (size_t p = 0; p <= in.size();) {
    size_t e = in.find('\0', p);
    if (e == std::string_view::npos) e = in.size();
    words.emplace_back(in.substr(p, e - p));
    p = e + 1;
  }
  for (const auto &w : words) {
    auto q = sh_words("x " + sh_quote_word(w));
    fuzz_check(q && *q == std::vector<std::string>{"x", w}, "sh_quote_word does not read back", in);
    auto s = sh_words("x " + shell_quote(w));
    fuzz_check(s && *s == std::vector<std::string>{"x", w}, "shell_quote does not read back", in);
  }
  auto j = sh_words("x " + sh_join(words));
  std::vector<std::string> want = {"x"};
  want.insert(want.end(), words.begin(), words.end());
  fuzz_check(j && *j == want, "sh_join does not read back", in);
  return 0;
}
