// The last start, stop or restart of each service as the dispatcher ran it,
// for the operator's status view. Kept in runtime storage only
// (/tmp/.service/NAME, one fixed-size line with a checksum, rewritten in
// place by one write; never part of the flash image), so a reboot forgets
// it.
#pragma once

#include <optional>
#include <string>

struct ServiceOpRecord {
  std::string op;     // start, stop or restart
  std::string check;  // why it ran: none (no change check), changed,
                      // process-gone, forced, unchanged (skipped), shutdown
  std::string end;    // running (not finished yet, or the process died), done, skipped
  long long time = 0; // seconds since the epoch when it was recorded
  int pid = 0;        // the invocation's process
};

// Records op for the service name (a table name). Failures are ignored: the
// record is a convenience and never changes what the dispatcher does.
void service_op_record(const char *name, const char *op, const char *check, const char *end);
// The record of name, or nullopt when there is none.
std::optional<ServiceOpRecord> service_op_read(const std::string &name);
// The directory of the records (before the sandbox root is applied).
constexpr const char *kServiceRecordDir = "/tmp/.service";
