// The configuration store on LMDB.
//
// The running store is an LMDB environment in /tmp/nvram with two named
// databases: "settings" (key -> value) and "states" (change snapshots of
// nvram_states, plus the "loaded" marker). LMDB gives every process a
// consistent snapshot and serialises writers, so one set is one write
// transaction and no update is lost. The environment lives on tmpfs, so
// syncing it buys nothing: durability comes from nvram_commit's flash image.
//
// Reads keep one read transaction handle per process and reset/renew it
// around each lookup, so a read costs no allocation and pins no pages.
// Returned texts are interned in a pool that lives until the process ends.
// While no transaction has been committed since, a key read before is
// answered from a per-process cache without touching the database.
//
// After fork() the child must not touch the parent's environment (LMDB's
// locks and reader slots belong to the parent): an atfork handler drops it
// and the child opens its own on first use.
#include "platform/nvram.h"

#include <fcntl.h>
#include <lmdb.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/nvram_image.h"
#include "platform/nvram_internal.h"
#include "platform/raw_io.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

#ifndef ROUTER_FLASH_IMAGE
#define ROUTER_FLASH_IMAGE "/etc/nvram/flash.img"
#endif

namespace {

constexpr const char *kTag = "nvram";
constexpr size_t kMapSize = 64u << 20;
constexpr unsigned kMaxReaders = 510;
constexpr std::string_view kLoadedMarker = "loaded";

struct SvHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Pool = std::unordered_set<std::string, SvHash, std::equal_to<>>;
// Key -> interned value (nullptr: unset) as of one committed transaction.
using ReadCache = std::unordered_map<std::string, const char *, SvHash, std::equal_to<>>;

// Plain pointers and flags only: nothing runs at static-initialisation time.
struct Store {
  MDB_env *env;
  MDB_txn *rtxn;  // the reusable read transaction, reset between reads
  MDB_dbi settings;
  MDB_dbi states;
  bool failed;  // opening failed; logged once, retried after a reset
  bool read_failed;  // a read found the store unreadable (nvram_read_failed)
  char error[320];   // the last failure, for nvram_last_error
  bool hooks;   // atfork and atexit handlers registered
  Pool *pool;
  ReadCache *cache;
  size_t cache_txnid;  // the transaction the cache reflects
};
Store g;

void after_fork_child() {
  // The parent's environment is unusable here; drop it without calling LMDB.
  g.env = nullptr;
  g.rtxn = nullptr;
  g.failed = false;
}

void at_exit() {
  // Frees our reader slot so that short-lived processes leave none behind.
  if (g.env && g.rtxn) mdb_txn_abort(g.rtxn);
  g.rtxn = nullptr;
}

const char *intern(std::string_view s) {
  if (s.empty()) return "";
  if (!g.pool) g.pool = new Pool();
  auto it = g.pool->find(s);
  if (it != g.pool->end()) return it->c_str();
  return g.pool->emplace(s).first->c_str();
}


// Records why an operation failed (nvram_last_error) and logs it.
__attribute__((format(printf, 1, 2))) void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g.error, sizeof g.error, fmt, ap);
  va_end(ap);
  ost_loginfo(kTag, "%s", g.error);
}

bool check_key(const char *key, const char *op) {
  if (key && nvram_key_ok(key)) return true;
  fail("%s: refused key \"%s\"", op, key ? log_safe(key, 80).c_str() : "(null)");
  return false;
}

void cache_clear(size_t txnid) {
  if (g.cache) g.cache->clear();
  g.cache_txnid = txnid;
}

MDB_val mval(std::string_view s) { return MDB_val{s.size(), const_cast<char *>(s.data())}; }
std::string_view sv(const MDB_val &v) { return {static_cast<const char *>(v.mv_data), v.mv_size}; }

// Replaces the settings with pairs inside txn.
int put_all(MDB_txn *t, const NvramPairs &pairs) {
  int rc = mdb_drop(t, g.settings, 0);
  for (const auto &[k, v] : pairs) {
    if (rc) break;
    MDB_val mk = mval(k), mv = mval(v);
    rc = mdb_put(t, g.settings, &mk, &mv, 0);
  }
  return rc;
}

// Loads the flash image into an empty running store, once per boot: the
// marker record is checked and set in the same write transaction, so of
// several processes starting at once exactly one loads.
int first_load() {
  MDB_txn *t;
  int rc = mdb_txn_begin(g.env, nullptr, 0, &t);
  if (rc) return rc;
  rc = mdb_dbi_open(t, "settings", MDB_CREATE, &g.settings);
  if (!rc) rc = mdb_dbi_open(t, "states", MDB_CREATE, &g.states);
  MDB_val mk = mval(kLoadedMarker), mv;
  if (!rc && mdb_get(t, g.states, &mk, &mv) == MDB_NOTFOUND) {
    std::string image = nvram_flash_image(), data, why;
    NvramPairs pairs;
    int r = nvram_image_read_file(image, &data, &why);
    if (r < 0) {
      ost_loginfo(kTag, "flash image not loaded: %s", why.c_str());
    } else if (r > 0 && !nvram_image_decode(data, &pairs, &why)) {
      ost_loginfo(kTag, "flash image %s is damaged (%s), not loaded", image.c_str(), why.c_str());
    } else if (r > 0) {
      rc = put_all(t, pairs);
    }
    MDB_val one = mval("1");
    if (!rc) rc = mdb_put(t, g.states, &mk, &one, 0);
  }
  if (rc) {
    mdb_txn_abort(t);
    return rc;
  }
  return mdb_txn_commit(t);
}

bool open_store() {
  if (g.env) return true;
  if (g.failed) return false;
  if (!g.hooks) {
    pthread_atfork(nullptr, nullptr, after_fork_child);
    atexit(at_exit);
    g.hooks = true;
  }
  // Standard descriptors that are closed would become the store's files,
  // and the process's messages would then be written into them.
  ensure_std_fds();
  std::string dir = nvram_runtime_dir();
  const char *step = "mkdir";
  int rc = mkdir_p(dir, 0700) ? errno : 0;
  MDB_env *env = nullptr;
  if (!rc) {
    step = "environment";
    rc = mdb_env_create(&env);
  }
  if (!rc) rc = mdb_env_set_maxdbs(env, 4);
  if (!rc) rc = mdb_env_set_mapsize(env, kMapSize);
  if (!rc) rc = mdb_env_set_maxreaders(env, kMaxReaders);
  if (!rc) rc = mdb_env_open(env, dir.c_str(), MDB_NOTLS | MDB_NOSYNC | MDB_NOMETASYNC, 0600);
  if (!rc) {
    // LMDB opens its data file without close-on-exec: commands and daemons
    // we start must not inherit it (nor write into it).
    mdb_filehandle_t fd;
    step = "close-on-exec";
    if (mdb_env_get_fd(env, &fd) == 0 && fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC) != 0)
      rc = errno;
  }
  if (!rc) {
    g.env = env;
    cache_clear(0);
    // Fast path: both databases exist and this boot's store is loaded.
    MDB_txn *t;
    step = "open";
    rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &t);
    if (rc == MDB_READERS_FULL) {
      mdb_reader_check(env, nullptr);
      rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &t);
    }
    if (!rc) {
      MDB_val mk = mval(kLoadedMarker), mv;
      bool ready = mdb_dbi_open(t, "settings", 0, &g.settings) == 0 &&
                   mdb_dbi_open(t, "states", 0, &g.states) == 0 &&
                   mdb_get(t, g.states, &mk, &mv) == 0;
      if (ready) {
        rc = mdb_txn_commit(t);  // keeps the database handles
      } else {
        mdb_txn_abort(t);
        step = "load";
        rc = first_load();
      }
    }
    if (!rc) {
      step = "read transaction";
      rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &g.rtxn);
      if (!rc) mdb_txn_reset(g.rtxn);
    }
  }
  if (rc) {
    fail("cannot open the store in %s (%s): %s", dir.c_str(), step, mdb_strerror(rc));
    g.rtxn = nullptr;
    g.env = nullptr;
    if (env) mdb_env_close(env);
    g.failed = true;
    return false;
  }
  return true;
}

// Starts a read; false (and the read-failure mark set) when the store
// cannot be read.
bool begin_read() {
  if (!open_store()) {
    g.read_failed = true;
    return false;
  }
  int rc = mdb_txn_renew(g.rtxn);
  if (rc == MDB_READERS_FULL) {
    mdb_reader_check(g.env, nullptr);
    rc = mdb_txn_renew(g.rtxn);
  }
  if (rc) {
    fail("read failed: %s", mdb_strerror(rc));
    g.read_failed = true;
    return false;
  }
  return true;
}
void end_read() { mdb_txn_reset(g.rtxn); }

// Runs fn in one write transaction; fn returns an LMDB code (0 commits).
// A full map is retried once after clearing readers left by dead processes.
template <class F>
int with_write(const char *op, F fn) {
  if (!open_store()) return -1;
  for (int attempt = 0;; attempt++) {
    MDB_txn *t;
    int rc = mdb_txn_begin(g.env, nullptr, 0, &t);
    if (!rc) {
      rc = fn(t);
      if (rc)
        mdb_txn_abort(t);
      else
        rc = mdb_txn_commit(t);
    }
    if (rc == MDB_MAP_FULL && attempt == 0) {
      int dead = 0;
      mdb_reader_check(g.env, &dead);
      if (dead > 0) continue;
    }
    if (rc) fail("%s failed: %s", op, mdb_strerror(rc));
    return rc ? -1 : 0;
  }
}

bool txn_get(MDB_txn *t, MDB_dbi dbi, std::string_view key, std::string_view *out) {
  MDB_val mk = mval(key), mv;
  if (mdb_get(t, dbi, &mk, &mv) != 0) return false;
  *out = sv(mv);
  return true;
}

// Walks the settings in key order inside the read transaction that is in
// progress; fn(key, value). An LMDB code.
template <class F>
int walk_txn(F fn) {
  MDB_cursor *c;
  int rc = mdb_cursor_open(g.rtxn, g.settings, &c);
  if (!rc) {
    MDB_val k, v;
    for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
      fn(sv(k), sv(v));
    mdb_cursor_close(c);
    if (rc == MDB_NOTFOUND) rc = 0;
  }
  return rc;
}

// The same in a read transaction of its own.
template <class F>
bool walk(F fn) {
  if (!begin_read()) return false;
  int rc = walk_txn(fn);
  end_read();
  if (rc) {
    fail("reading the store failed: %s", mdb_strerror(rc));
    g.read_failed = true;
  }
  return rc == 0;
}

// Builds a key from fmt; "" (a refused key) when it does not fit.
struct KeyBuf {
  char s[kNvramMaxKey + 2];
};
__attribute__((format(printf, 2, 0))) void vkey(KeyBuf *k, const char *fmt, va_list ap) {
  int n = vsnprintf(k->s, sizeof k->s, fmt, ap);
  if (n < 0 || size_t(n) > kNvramMaxKey) k->s[0] = 0;
}

// Declares k and builds it from the variable arguments after fmt.
#define FORMAT_KEY(k, fmt) \
  KeyBuf k;                \
  do {                     \
    va_list ap_;           \
    va_start(ap_, fmt);    \
    vkey(&k, fmt, ap_);    \
    va_end(ap_);           \
  } while (0)

const char *itoa_buf(char *buf, size_t size, int n) {
  snprintf(buf, size, "%d", n);
  return buf;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

template <class F>
void for_each_word(std::string_view list, F f) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_blank(list[i])) i++;
    size_t j = i;
    while (j < list.size() && !is_blank(list[j])) j++;
    if (j > i && f(list.substr(i, j - i))) return;
    i = j;
  }
}

bool list_holds(std::string_view list, std::string_view word) {
  bool found = false;
  for_each_word(list, [&](std::string_view w) { return found = (w == word); });
  return found;
}

// Change snapshots: key = FNV-1a 64 of the list text (8 bytes, big-endian),
// value = digest of the values (8 bytes, big-endian) followed by the list.
std::string be64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[size_t(i)] = char((v >> (56 - 8 * i)) & 0xff);
  return s;
}

uint64_t values_digest(MDB_txn *t, std::string_view list) {
  uint64_t h = nvram_fnv1a64("");
  for_each_word(list, [&](std::string_view w) {
    std::string_view v;
    if (!nvram_key_ok(w) || !txn_get(t, g.settings, w, &v)) v = {};
    h = nvram_fnv1a64(v, h);
    h = nvram_fnv1a64(std::string_view("\0", 1), h);  // values hold no NUL
    return false;
  });
  return h;
}

bool snapshot_matches(MDB_txn *t, const std::string &skey, std::string_view list,
                      uint64_t digest) {
  std::string_view rec;
  return txn_get(t, g.states, skey, &rec) && rec.size() >= 8 &&
         rec.substr(0, 8) == be64(digest) && rec.substr(8) == list;
}

}  // namespace

// ---- Paths. ----

std::string nvram_runtime_dir(void) { return root_path("/tmp/nvram"); }

std::string nvram_flash_image(void) {
  const char *env = getenv("NVRAM_FLASH_IMAGE");
  return root_path(env && *env ? env : ROUTER_FLASH_IMAGE);
}

void nvram_reset_for_tests(void) {
  if (g.env) {
    if (g.rtxn) mdb_txn_abort(g.rtxn);
    mdb_env_close(g.env);
  }
  g.env = nullptr;
  g.rtxn = nullptr;
  g.failed = false;
  g.read_failed = false;
  g.error[0] = '\0';
}

// ---- Read. ----

namespace {

// The value of key (nullptr when unset); *unreadable tells a store that
// could not be read.
const char *get_value(const char *key, bool *unreadable) {
  *unreadable = false;
  if (!key) return nullptr;
  std::string_view k(key);
  if (!nvram_key_ok(k)) return nullptr;
  if (!open_store()) {
    g.read_failed = *unreadable = true;
    return nullptr;
  }
  MDB_envinfo info;
  mdb_env_info(g.env, &info);
  if (info.me_last_txnid != g.cache_txnid) cache_clear(info.me_last_txnid);
  if (!g.cache) g.cache = new ReadCache();
  auto it = g.cache->find(k);
  if (it != g.cache->end()) return it->second;
  if (!begin_read()) {
    *unreadable = true;
    return nullptr;
  }
  std::string_view v;
  const char *r = txn_get(g.rtxn, g.settings, k, &v) ? intern(v) : nullptr;
  bool current = mdb_txn_id(g.rtxn) == g.cache_txnid;
  end_read();
  if (current) g.cache->emplace(k, r);
  return r;
}

}  // namespace

const char *nvram_get(const char *key) {
  bool unreadable;
  return get_value(key, &unreadable);
}

int nvram_lookup(const char *key, const char **value) {
  bool unreadable;
  const char *v = get_value(key, &unreadable);
  if (value) *value = v;
  return unreadable ? -1 : v ? 1 : 0;
}

int nvram_check(void) {
  if (!begin_read()) return -1;
  end_read();
  return 0;
}

int nvram_read_failed(void) { return g.read_failed; }

const char *nvram_last_error(void) { return g.error; }

const char *nvram_safe_get(const char *key) {
  const char *v = nvram_get(key);
  return v ? v : "";
}

int nvram_geti(const char *key) { return atoi(nvram_safe_get(key)); }

const char *nvram_nget(const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_safe_get(k.s);
}

int nvram_ngeti(const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_geti(k.s);
}

const char *nvram_prefix_get(const char *name, const char *prefix) {
  return nvram_nget("%s_%s", prefix ? prefix : "", name ? name : "");
}

// ---- Read with default. ----

const char *nvram_default_get(const char *key, const char *def) {
  const char *v = nvram_get(key);
  if (v && *v) return v;
  if (!def) def = "";
  if (!check_key(key, "default")) return def;
  std::string result = def;
  // Check again inside the write transaction: another process may have
  // seeded the key since our read.
  int rc = with_write("default", [&](MDB_txn *t) {
    std::string_view cur;
    if (txn_get(t, g.settings, key, &cur) && !cur.empty()) {
      result.assign(cur);
      return 0;
    }
    MDB_val mk = mval(key), mv = mval(def);
    return mdb_put(t, g.settings, &mk, &mv, 0);
  });
  return rc ? def : intern(result);
}

int nvram_default_geti(const char *key, int def) {
  char b[16];
  return atoi(nvram_default_get(key, itoa_buf(b, sizeof b, def)));
}

const char *nvram_default_nget(const char *def, const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_default_get(k.s, def);
}

int nvram_default_ngeti(int def, const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_default_geti(k.s, def);
}

// ---- Compare. ----

int nvram_match(const char *key, const char *value) {
  return strcmp(nvram_safe_get(key), value ? value : "") == 0;
}
int nvram_invmatch(const char *key, const char *value) { return !nvram_match(key, value); }

int nvram_matchi(const char *key, int n) {
  char b[16];
  return nvram_match(key, itoa_buf(b, sizeof b, n));
}
int nvram_invmatchi(const char *key, int n) { return !nvram_matchi(key, n); }

int nvram_nmatch(const char *value, const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_match(k.s, value);
}

int nvram_default_match(const char *key, const char *value, const char *def) {
  return strcmp(nvram_default_get(key, def), value ? value : "") == 0;
}

int nvram_default_matchi(const char *key, int n, int def) {
  char b[16], d[16];
  return strcmp(nvram_default_get(key, itoa_buf(d, sizeof d, def)), itoa_buf(b, sizeof b, n)) == 0;
}

int nvram_default_nmatchi(int n, int def, const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_default_matchi(k.s, n, def);
}

// ---- Presence. ----

int nvram_exists(const char *key) { return nvram_get(key) != nullptr; }
int nvram_empty(const char *key) { return *nvram_safe_get(key) == '\0'; }
int nvhas(const char *key, const char *word) {
  return word && *word && list_holds(nvram_safe_get(key), word);
}

// ---- Write. ----

int nvram_set(const char *key, const char *value) {
  if (!value) return nvram_unset(key);
  if (!check_key(key, "set")) return -1;
  return with_write("set", [&](MDB_txn *t) {
    MDB_val mk = mval(key), mv = mval(value);
    return mdb_put(t, g.settings, &mk, &mv, 0);
  });
}

int nvram_seti(const char *key, int n) {
  char b[16];
  return nvram_set(key, itoa_buf(b, sizeof b, n));
}

int nvram_nset(const char *value, const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_set(k.s, value);
}

int nvram_nseti(int n, const char *fmt, ...) {
  FORMAT_KEY(k, fmt);
  return nvram_seti(k.s, n);
}

int nvram_unset(const char *key) {
  if (!check_key(key, "unset")) return -1;
  return with_write("unset", [&](MDB_txn *t) {
    MDB_val mk = mval(key);
    int rc = mdb_del(t, g.settings, &mk, nullptr);
    return rc == MDB_NOTFOUND ? 0 : rc;
  });
}

int nvram_safe_unset(const char *key) { return nvram_exists(key) ? nvram_unset(key) : 0; }

// ---- Persist. ----

int nvram_commit(void) {
  if (!open_store()) return -1;
  // Commits are serialised, and each snapshots the store while holding the
  // lock, so an older snapshot never replaces a newer image.
  std::string lock = nvram_runtime_dir() + "/commit.lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    fail("commit: cannot open %s: %s", lock.c_str(), strerror(errno));
    return -1;
  }
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The image is streamed from one read transaction, walked twice: first
  // for the header's record count and length, then for the records. No
  // copy of the store is held.
  int rc = -1;
  std::string image = nvram_flash_image(), why;
  if (begin_read()) {
    size_t count = 0, length = 0;
    int lrc = walk_txn([&](std::string_view k, std::string_view v) {
      count++;
      length += 6 + k.size() + v.size();
    });
    if (lrc) {
      fail("reading the store failed: %s", mdb_strerror(lrc));
      g.read_failed = true;
    } else if (length + 20 > kNvramImageMaxSize) {  // header and checksum: 20 bytes
      fail("commit to %s failed: the store is larger than an image may be", image.c_str());
    } else if (NvramImageStream *out =
                   nvram_image_stream_open(image, uint32_t(count), uint32_t(length), &why)) {
      lrc = walk_txn([&](std::string_view k, std::string_view v) {
        nvram_image_stream_add(out, k, v);
      });
      if (lrc) {
        fail("reading the store failed: %s", mdb_strerror(lrc));
        g.read_failed = true;
      }
      rc = nvram_image_stream_close(out, lrc == 0, &why);
      if (rc && lrc == 0) fail("commit to %s failed: %s", image.c_str(), why.c_str());
    } else {
      fail("commit to %s failed: %s", image.c_str(), why.c_str());
    }
    end_read();
  }
  close(fd);
  return rc;
}

int nvram_async_commit(void) {
  // Double fork: the grandchild is re-parented to init, so nobody has to
  // reap it, and it outlives the caller. It opens the store afresh.
  pid_t pid = fork();
  if (pid < 0) {
    fail("async commit: fork failed: %s", strerror(errno));
    return -1;
  }
  if (pid == 0) {
    setsid();
    pid_t p2 = fork();
    if (p2 != 0) _exit(p2 < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    _exit(nvram_commit() == 0 ? 0 : 1);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

int nvram_clear(void) {
  return with_write("clear", [](MDB_txn *t) { return mdb_drop(t, g.settings, 0); });
}

// ---- Whole store. ----

int nvram_size(void) {
  size_t n = 1;
  walk([&](std::string_view k, std::string_view v) { n += k.size() + v.size() + 2; });
  return int(n);
}

std::vector<std::string> nvram_keys_with_prefix(const char *prefix) {
  std::vector<std::string> keys;
  if (!prefix || !begin_read()) return keys;
  std::string_view p(prefix);
  MDB_cursor *c;
  int rc = mdb_cursor_open(g.rtxn, g.settings, &c);
  if (!rc) {
    MDB_val k = mval(p), v;
    for (rc = mdb_cursor_get(c, &k, &v, p.empty() ? MDB_FIRST : MDB_SET_RANGE); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      std::string_view key = sv(k);
      if (key.compare(0, p.size(), p) != 0) break;
      keys.emplace_back(key);
    }
    mdb_cursor_close(c);
    if (rc == MDB_NOTFOUND) rc = 0;
  }
  end_read();
  if (rc) {
    fail("reading the store failed: %s", mdb_strerror(rc));
    g.read_failed = true;
  }
  return keys;
}

int nvram_getall(char *buf, int size) {
  if (!buf || size <= 0) return -1;
  size_t cap = size_t(size), off = 0;
  bool fits = true;
  bool ok = walk([&](std::string_view k, std::string_view v) {
    size_t need = k.size() + v.size() + 2;
    if (!fits || off + need + 1 > cap) {
      fits = false;
      return;
    }
    memcpy(buf + off, k.data(), k.size());
    buf[off + k.size()] = '=';
    memcpy(buf + off + k.size() + 1, v.data(), v.size());
    buf[off + need - 1] = '\0';
    off += need;
  });
  if (!ok || !fits) {
    buf[0] = '\0';
    return -1;
  }
  buf[off] = '\0';
  return 0;
}

int nvram_restore(const char *path) {
  if (!path) return -1;
  std::string file = root_path(path), data, why;
  NvramPairs pairs;
  int r = nvram_image_read_file(file, &data, &why);
  if (r == 0) why = "no such file";
  if (r <= 0 || !nvram_image_decode(data, &pairs, &why)) {
    fail("restore: %s not loaded: %s", file.c_str(), why.c_str());
    return -1;
  }
  return with_write("restore", [&](MDB_txn *t) { return put_all(t, pairs); });
}

int nvram_copy_running(const std::string &dir) {
  if (!open_store()) return -1;
  if (mkdir_p(dir, 0700) != 0) return -1;
  // A plain copy (not compacted): the compacting one runs a thread, which
  // the LMDB built with the programs leaves out (cmake/lmdb_no_copy_thread.c);
  // the copy holds the same settings, free pages included.
  int rc = mdb_env_copy2(g.env, dir.c_str(), 0);
  if (rc) {
    ost_loginfo(kTag, "copy to %s failed: %s", dir.c_str(), mdb_strerror(rc));
    return -1;
  }
  chmod((dir + "/data.mdb").c_str(), 0600);
  return 0;
}

// ---- Files. ----

int nvram2file(const char *key, const char *path) {
  if (!path) return -1;
  // Values written to files are often keys and certificates: owner only.
  return write_file_atomic(path, nvram_safe_get(key), 0600) == 0 ? 0 : -1;
}

int writenvram(const char *key, const char *path) { return nvram2file(key, path); }
int write_nvram(const char *path, const char *key) { return nvram2file(key, path); }

int fwritenvram(const char *key, FILE *stream) {
  if (!stream) return -1;
  const char *v = nvram_safe_get(key);
  size_t n = strlen(v);
  return fwrite(v, 1, n, stream) == n ? 0 : -1;
}

// ---- Change tracking. ----

int nvram_states(const char *list) {
  if (!list) return 0;
  std::string skey = be64(nvram_fnv1a64(list));
  if (begin_read()) {
    bool same = snapshot_matches(g.rtxn, skey, list, values_digest(g.rtxn, list));
    end_read();
    if (same) return 0;
  }
  int changed = 1;
  with_write("states", [&](MDB_txn *t) {
    uint64_t d = values_digest(t, list);
    if (snapshot_matches(t, skey, list, d)) {
      changed = 0;
      return 0;
    }
    std::string rec = be64(d) + list;
    MDB_val mk = mval(skey), mv = mval(rec);
    return mdb_put(t, g.states, &mk, &mv, 0);
  });
  return changed;
}

int nvram_delstates(const char *list) {
  if (!list) return 0;
  std::string skey = be64(nvram_fnv1a64(list));
  return with_write("delstates", [&](MDB_txn *t) {
    std::string_view rec;
    if (!txn_get(t, g.states, skey, &rec) || rec.size() < 8 || rec.substr(8) != list) return 0;
    MDB_val mk = mval(skey);
    return mdb_del(t, g.states, &mk, nullptr);
  });
}

int nvram_state_change(const char *key) {
  if (!key || !*key) return 0;
  return with_write("state_change", [&](MDB_txn *t) {
    MDB_cursor *c;
    int rc = mdb_cursor_open(t, g.states, &c);
    if (rc) return rc;
    std::vector<std::string> doomed;
    MDB_val k, v;
    for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      if (k.mv_size != 8 || v.mv_size < 8) continue;  // the marker
      if (list_holds(sv(v).substr(8), key)) doomed.emplace_back(sv(k));
    }
    mdb_cursor_close(c);
    if (rc != MDB_NOTFOUND) return rc;
    for (const auto &d : doomed) {
      MDB_val mk = mval(d);
      if ((rc = mdb_del(t, g.states, &mk, nullptr)) != 0) return rc;
    }
    return 0;
  });
}
