// Making a sandbox root's running store unreadable, to check that nothing
// mistakes such a store for an empty one.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

enum class StoreFault {
  ReadersTaken,     // a live process holds every reader slot
  DirectoryIsFile,  // /tmp/nvram is a regular file
  DataDamaged,      // the data file's header pages are overwritten
};
const char *store_fault_name(StoreFault f);

// Breaks the running store under root (it must exist: set a key first) for
// its lifetime, and mends it again on destruction. why is "" when the fault
// is in place, else what went wrong.
class BrokenStore {
 public:
  BrokenStore(const std::string &root, StoreFault fault);
  ~BrokenStore();
  BrokenStore(const BrokenStore &) = delete;
  BrokenStore &operator=(const BrokenStore &) = delete;
  void mend();
  std::string why;

 private:
  std::string dir_;
  StoreFault fault_;
  pid_t holder_ = -1;
  std::string saved_;  // DataDamaged: the original header pages
  bool broken_ = false;
};

}  // namespace testsupport
