// Factory defaults parsed from the compiled-in data files.
#include "init/defaults.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/data_files.h"

namespace {

// Builds the name/value array by parsing the chosen data files in name order into two parallel
// string lists, with one index shared by all files so that a repeated key overwrites its earlier
// value. The array handed out holds bare pointers into those strings, which g_loaded owns: another
// load or a free leaves an earlier array dangling.
struct Loaded {
  std::vector<std::string> names, values;
  std::vector<nvram_tuple> tuples;
};

Loaded *g_loaded = nullptr;

void parse_into(const char *text, Loaded &out, std::map<std::string, size_t> &index) {
  const char *p = text;
  while (*p) {
    const char *eol = strchr(p, '\n');
    if (!eol) eol = p + strlen(p);
    std::string line(p, eol);
    p = *eol ? eol + 1 : eol;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // Only the first '=' splits the line: "a = b=c" gives key "a" and value " b=c", leading blank
    // kept.
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == start) continue;
    std::string key = line.substr(start, eq - start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value = line.substr(eq + 1);
    auto it = index.find(key);
    if (it != index.end()) {
      out.values[it->second] = value;
      continue;
    }
    index.emplace(key, out.names.size());
    out.names.push_back(key);
    out.values.push_back(value);
  }
}

}  // namespace

const nvram_tuple *load_defaults(void) {
  free_defaults();
  g_loaded = new Loaded;
  std::vector<const DataFile *> files;
  for (const DataFile *f = data_files; f->name; ++f)
    if (strncmp(f->name, "defaults", 8) == 0) files.push_back(f);
  std::sort(files.begin(), files.end(),
            [](const DataFile *a, const DataFile *b) { return strcmp(a->name, b->name) < 0; });
  std::map<std::string, size_t> index;
  for (const DataFile *f : files) parse_into(f->text, *g_loaded, index);
  // Pointers are taken only once both lists are complete, since a growing vector moves its strings
  // and would invalidate them.
  for (size_t i = 0; i < g_loaded->names.size(); ++i)
    g_loaded->tuples.push_back({g_loaded->names[i].c_str(), g_loaded->values[i].c_str()});
  g_loaded->tuples.push_back({nullptr, nullptr});
  return g_loaded->tuples.data();
}

void free_defaults(void) {
  delete g_loaded;
  g_loaded = nullptr;
}
