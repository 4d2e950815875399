// Word lists and entry fields: the C walkers (foreach_first/foreach_last,
// getentrybyidx_d) against the C++ forms (split_words, entry_field), with
// buffers of every small size. Input: separators on the first line (empty:
// the default), the list or entry after it.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  auto [sep_line, rest] = fuzz_first_line(in);
  const std::string seps = fuzz_cstr(sep_line), list = fuzz_cstr(rest);
  const std::string eff_seps = seps.empty() ? " " : seps;

  // The walk with room for any word gives exactly split_words' words.
  std::vector<std::string> walked;
  std::vector<char> word(list.size() + 1);
  for (const char *it = foreach_first(list.c_str(), word.data(), seps.c_str(), word.size()); it;
       it = foreach_last(it, word.data(), seps.c_str(), word.size()))
    walked.emplace_back(word.data());
  const std::vector<std::string> words = split_words(list, seps);
  fuzz_check(walked == words, "foreach walk differs from split_words", in);
  for (const auto &w : words)
    fuzz_check(!w.empty() && w.find_first_of(eff_seps) == std::string::npos,
               "a word is empty or holds a separator", in);

  // Small buffers cut each word to size - 1 bytes and never write past.
  for (size_t bufsize : {1, 2, 3, 8}) {
    std::vector<char> small(bufsize);
    size_t i = 0;
    for (const char *it = foreach_first(list.c_str(), small.data(), seps.c_str(), bufsize); it;
         it = foreach_last(it, small.data(), seps.c_str(), bufsize), ++i) {
      fuzz_check(i < words.size(), "short-buffer walk has more words", in);
      fuzz_check(words[i].compare(0, bufsize - 1, small.data()) == 0 &&
                     strlen(small.data()) == std::min(bufsize - 1, words[i].size()),
                 "short-buffer word is not the cut word", in);
    }
    fuzz_check(i == words.size(), "short-buffer walk has fewer words", in);
  }

  // Fields of the whole text as one entry.
  for (int idx = 0; idx < 6; idx++) {
    std::vector<char> buf(list.size() + 1);
    const char *c = getentrybyidx_d(buf.data(), buf.size(), list.c_str(), idx, seps.c_str());
    auto f = entry_field(list, idx, seps.empty() ? ">" : seps);
    fuzz_check(bool(c) == bool(f), "getentrybyidx_d and entry_field disagree on presence", in);
    if (c) fuzz_check(*f == c, "getentrybyidx_d and entry_field differ", in);
    char tiny[4];
    const char *t = getentrybyidx(tiny, sizeof tiny, list.c_str(), idx);
    auto g = entry_field(list, idx);
    fuzz_check(bool(t) == bool(g), "getentrybyidx and entry_field disagree on presence", in);
    if (t) fuzz_check(g->compare(0, 3, t) == 0, "getentrybyidx cut field differs", in);
  }
  return 0;
}
