/*
 * Puts a store into one of three unreadable states and takes it back out. The BrokenStore
 * constructor applies the fault and records in members what is needed to undo it: the pid of a
 * child holding the reader slots, or the original header bytes; a replaced directory waits under a
 * ".saved" name. mend(), also called by the destructor, reverses it once.
 */
#include "tests/support/store_faults.h"

#include <fcntl.h>
#include <lmdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace testsupport {

namespace {

constexpr size_t kHeaderBytes = 2 * 4096;  // both meta pages

// In a child: opens the environment and begins read transactions until no
// reader slot is left, reports how many it holds on fd, then waits to be
// killed.
[[noreturn]] void hold_every_reader(const std::string &dir, int fd) {
  MDB_env *env = nullptr;
  int n = -1;
  // MDB_NOTLS ties a reader slot to its transaction instead of the thread, so this one thread can
  // take them all. The transactions are deliberately never ended.
  if (mdb_env_create(&env) == 0 && mdb_env_set_maxdbs(env, 4) == 0 &&
      mdb_env_set_mapsize(env, 64u << 20) == 0 && mdb_env_set_maxreaders(env, 510) == 0 &&
      mdb_env_open(env, dir.c_str(), MDB_NOTLS | MDB_RDONLY, 0600) == 0) {
    n = 0;
    MDB_txn *t;
    int rc;
    while (n < 100000 && (rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &t)) == 0) n++;
    // Only a full reader table proves that the fault is in place; another error, or reaching the
    // loop's limit, reports -1.
    if (rc != MDB_READERS_FULL) n = -1;
  }
  (void)!write(fd, &n, sizeof n);
  for (;;) pause();
}

}  // namespace

const char *store_fault_name(StoreFault f) {
  switch (f) {
    case StoreFault::ReadersTaken: return "readers taken";
    case StoreFault::DirectoryIsFile: return "directory is a file";
    case StoreFault::DataDamaged: return "data file damaged";
  }
  return "?";
}

BrokenStore::BrokenStore(const std::string &root, StoreFault fault)
    : dir_(root + "/tmp/nvram"), fault_(fault) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(dir_ + "/data.mdb")) {
    why = "no store in " + dir_;
    return;
  }
  switch (fault) {
    case StoreFault::ReadersTaken: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) {
        why = "pipe";
        return;
      }
      fflush(nullptr);
      holder_ = fork();
      if (holder_ == 0) hold_every_reader(dir_, p[1]);
      // With the parent's copy closed, the read below returns 0 instead of blocking if the child
      // dies early. Otherwise it waits until the slots are taken.
      close(p[1]);
      int n = -1;
      if (read(p[0], &n, sizeof n) != sizeof n || n <= 0) why = "cannot take the reader slots";
      close(p[0]);
      break;
    }
    case StoreFault::DirectoryIsFile:
      fs::rename(dir_, dir_ + ".saved", ec);
      if (!ec) {
        FILE *f = fopen(dir_.c_str(), "w");
        if (f) fclose(f);
      }
      if (ec || !fs::is_regular_file(dir_)) why = "cannot replace the directory";
      break;
    case StoreFault::DataDamaged: {
      int fd = open((dir_ + "/data.mdb").c_str(), O_RDWR | O_CLOEXEC);
      saved_.assign(kHeaderBytes, '\0');
      std::string junk(kHeaderBytes, '\xa5');
      if (fd < 0 || pread(fd, saved_.data(), kHeaderBytes, 0) != ssize_t(kHeaderBytes) ||
          pwrite(fd, junk.data(), kHeaderBytes, 0) != ssize_t(kHeaderBytes))
        why = "cannot overwrite the data file";
      if (fd >= 0) close(fd);
      break;
    }
  }
  // Set even when why names a problem, so mend() also undoes a half-made fault; the early returns
  // above leave nothing to undo.
  broken_ = true;
}

void BrokenStore::mend() {
  if (!broken_) return;
  broken_ = false;
  namespace fs = std::filesystem;
  std::error_code ec;
  switch (fault_) {
    case StoreFault::ReadersTaken:
      if (holder_ > 0) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
      }
      holder_ = -1;
      break;
    case StoreFault::DirectoryIsFile:
      // The placeholder file goes first, because a directory cannot be renamed onto a regular
      // file.
      fs::remove(dir_, ec);
      fs::rename(dir_ + ".saved", dir_, ec);
      break;
    case StoreFault::DataDamaged: {
      int fd = open((dir_ + "/data.mdb").c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        (void)!pwrite(fd, saved_.data(), saved_.size(), 0);
        close(fd);
      }
      break;
    }
  }
}

BrokenStore::~BrokenStore() { mend(); }

}  // namespace testsupport
