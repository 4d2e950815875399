// The configuration store: named string settings shared by every process.
//
// The running store lives under /tmp (an LMDB environment in /tmp/nvram), so
// a reboot loses what was not committed; nvram_commit() writes the whole
// store to the flash image (ROUTER_FLASH_IMAGE, or $NVRAM_FLASH_IMAGE), which
// is loaded into the running store at the first use after boot.
// With SERVICE_ROOT=DIR set, both live under DIR.
//
// An unset key reads and compares as "". Texts returned by the getters stay
// valid until the process ends (the process handles one request and exits).
// Keys must be non-empty and hold no '=', NUL or newline; values may hold any
// byte but NUL. A refused key gives a non-zero result and a log line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#define NVRAM_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Read. A store that cannot be read (its files cannot be opened, no reader
// slot is free, a read fails) answers every key like an unset one here;
// nvram_lookup and nvram_check below tell the two apart.
const char *nvram_get(const char *key);  // nullptr when unset
const char *nvram_safe_get(const char *key);  // never nullptr
int nvram_geti(const char *key);  // atoi of the value, 0 when unset
const char *nvram_nget(const char *fmt, ...) NVRAM_PRINTF(1, 2);
int nvram_ngeti(const char *fmt, ...) NVRAM_PRINTF(1, 2);
// The key "<prefix>_<name>".
const char *nvram_prefix_get(const char *name, const char *prefix);

// "Unset" or "cannot read": 1 with *value the text when key is set, 0 with
// *value nullptr when it is unset (or the key is refused), -1 with *value
// nullptr when the store cannot be read (nvram_last_error says why).
int nvram_lookup(const char *key, const char **value);
// 0 when the running store can be opened and read, else -1.
int nvram_check(void);
// Non-zero once a read of this process found the store unreadable: the
// answers of the getters since then may be "unset" for keys that are set.
int nvram_read_failed(void);
// Why the last failing store operation of this process failed, as one line
// ("" while none failed).
const char *nvram_last_error(void);

// Read with default: when the key is unset or empty, store def under it.
const char *nvram_default_get(const char *key, const char *def);
int nvram_default_geti(const char *key, int def);
const char *nvram_default_nget(const char *def, const char *fmt, ...) NVRAM_PRINTF(2, 3);
int nvram_default_ngeti(int def, const char *fmt, ...) NVRAM_PRINTF(2, 3);

// Compare: non-zero on equality (inv: on inequality). The i forms compare
// the value with the decimal text of n.
int nvram_match(const char *key, const char *value);
int nvram_invmatch(const char *key, const char *value);
int nvram_matchi(const char *key, int n);
int nvram_invmatchi(const char *key, int n);
int nvram_nmatch(const char *value, const char *fmt, ...) NVRAM_PRINTF(2, 3);
int nvram_default_match(const char *key, const char *value, const char *def);
int nvram_default_matchi(const char *key, int n, int def);
int nvram_default_nmatchi(int n, int def, const char *fmt, ...) NVRAM_PRINTF(3, 4);

// Presence.
int nvram_exists(const char *key);  // set, even to ""
int nvram_empty(const char *key);   // unset or ""
int nvhas(const char *key, const char *word);  // the key's word list holds word

// Write, in the running store only. 0 on success. nvram_set(key, nullptr)
// unsets. Each set is one write transaction.
int nvram_set(const char *key, const char *value);
int nvram_seti(const char *key, int n);
int nvram_nset(const char *value, const char *fmt, ...) NVRAM_PRINTF(2, 3);
int nvram_nseti(int n, const char *fmt, ...) NVRAM_PRINTF(2, 3);
int nvram_unset(const char *key);
int nvram_safe_unset(const char *key);  // unsets only when set

// Persist. 0 on success.
int nvram_commit(void);        // writes the flash image and waits
int nvram_async_commit(void);  // the same in a detached child
int nvram_clear(void);         // empties the running store

// Whole store. nvram_getall fills buf with "key=value\0" strings sorted by
// key, ended by an empty string; nvram_size() is the size it needs.
// nvram_getall returns 0, or -1 when size is too small (buf is then "").
int nvram_size(void);
int nvram_getall(char *buf, int size);
// The keys that begin with prefix, in key order (a range of the store, not
// a walk of all of it).
std::vector<std::string> nvram_keys_with_prefix(const char *prefix);
// Replaces the running store with a saved image (the flash image format).
// 0 on success; a damaged image changes nothing.
int nvram_restore(const char *path);

// Files: write a value to a file (0 on success).
int nvram2file(const char *key, const char *path);
int writenvram(const char *key, const char *path);
int write_nvram(const char *path, const char *key);
int fwritenvram(const char *key, FILE *stream);

// Change tracking. nvram_states(list): list is a word list of keys; non-zero
// when any value differs from what the previous call for the same list
// recorded (or nothing was recorded); records the current values. Only a
// digest of the values is kept, in runtime storage, never committed.
// nvram_delstates(list) forgets the record for that list.
// nvram_state_change(key) forgets every record whose list holds key, so the
// next check of those lists reports a change.
int nvram_states(const char *list);
int nvram_delstates(const char *list);
int nvram_state_change(const char *key);

// Copies the running store (settings and change snapshots, one consistent
// snapshot) into a new LMDB environment in dir (dir/data.mdb, mode 0600),
// e.g. the runtime directory of another sandbox root. 0 on success.
int nvram_copy_running(const std::string &dir);

// Paths in use (after SERVICE_ROOT and NVRAM_FLASH_IMAGE are applied).
std::string nvram_runtime_dir(void);
std::string nvram_flash_image(void);
