// A-record lookups over UDP, for names the router needs before its own
// DNS forwarder is up (tunnel servers).
#pragma once

#include <string>
#include <vector>

// Asks the servers (dotted IPv4 addresses, port 53) in turn for the A
// records of name, waiting up to timeout_ms for each; returns the addresses
// of the first server whose answer holds any, {} when none does. Servers
// that are not IPv4 addresses are skipped. In sandbox mode nothing leaves
// the process: {}.
std::vector<std::string> dns_query_a(const std::string &name,
                                     const std::vector<std::string> &servers, int timeout_ms);
