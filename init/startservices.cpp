// The companions "startservices" and "stopservices": start (in list order)
// or stop (in reverse, every one) the services of data/startservices.txt, calling each
// one's operation directly, so each start decides from its own enable keys.
#include <string>
#include <vector>

#include "platform/data_files.h"
#include "platform/nvram.h"
#include "platform/service_record.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/service.h"

namespace {

struct Entry {
  std::string name, key, value;  // key "" when unconditional
};

std::vector<Entry> boot_services(void) {
  std::vector<Entry> out;
  const char *text = nullptr;
  for (const DataFile *f = data_files; f->name; ++f)
    if (std::string(f->name) == "startservices") text = f->text;
  if (!text) return out;
  for (const auto &line : split_words(text, "\n")) {
    auto words = split_words(line, " \t\r");
    if (words.empty() || words[0][0] == '#') continue;
    Entry e{words[0], "", ""};
    if (words.size() > 1) {
      size_t eq = words[1].find('=');
      if (eq == std::string::npos || eq == 0) continue;
      e.key = words[1].substr(0, eq);
      e.value = words[1].substr(eq + 1);
    }
    out.push_back(e);
  }
  return out;
}

bool wanted(const Entry &e) { return e.key.empty() || nvram_match(e.key.c_str(), e.value.c_str()); }

}  // namespace

extern "C" {

int startservices_prog(int, char **) {
  for (const Entry &e : boot_services()) {
    const ServiceEntry *s = find_service(e.name.c_str());
    if (!s || !s->start || !wanted(e)) continue;
    airbag_setpostinfo(e.name.c_str());
    ost_debug(2, "startservices: %s", e.name.c_str());
    service_op_record(s->name, "start", "startservices", "running");
    s->start();
    service_op_record(s->name, "start", "startservices", "done");
  }
  return 0;
}

int stopservices_prog(int, char **) {
  auto list = boot_services();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const ServiceEntry *s = find_service(it->name.c_str());
    if (!s || !s->stop) continue;  // stopped whatever started it
    airbag_setpostinfo(it->name.c_str());
    ost_debug(2, "stopservices: %s", it->name.c_str());
    service_op_record(s->name, "stop", "stopservices", "running");
    s->stop();
    service_op_record(s->name, "stop", "stopservices", "done");
  }
  return 0;
}

}  // extern "C"
