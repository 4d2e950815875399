// routerctl: the operator's command (a name of the service executable).
//   routerctl status [NAME] [--json]
//   routerctl plan NAME ACTION [ARGS...]
//   routerctl log [-f] [--warnings]
#pragma once

#include <string>
#include <vector>

extern "C" int routerctl_main(int argc, char **argv);

int routerctl_status(const std::vector<std::string> &args);
int routerctl_plan(const std::vector<std::string> &args);
int routerctl_log(const std::vector<std::string> &args);
int routerctl_dump_store();

// The daemons and enable keys of a service, as status shows them (nullptr
// when the service has neither).
struct ServiceFacts {
  const char *name;
  const char *daemons;  // process names, blank-separated
  const char *keys;     // enable keys, blank-separated
};
const ServiceFacts *service_facts(const std::string &name);
extern const ServiceFacts kServiceFacts[];
extern const size_t kServiceFactsCount;
