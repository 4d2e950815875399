/* Built into LMDB when it is compiled from its source (ROUTER_LMDB_SOURCE):
 * LMDB's compacting environment copy (mdb_env_copy2 with MDB_CP_COMPACT)
 * is its only user of threads, and the store copies its environment only
 * plainly (nvram_copy_running). Its thread start is mapped here, where it
 * fails (the copy returns ENOSYS), so that no
 * program links the C library's thread creation (and the resolver state
 * that comes with it in a static glibc). */
#include <errno.h>
#include <pthread.h>

int router_lmdb_no_thread(pthread_t *thread, const pthread_attr_t *attr,
                          void *(*start)(void *), void *arg) {
  (void)thread;
  (void)attr;
  (void)start;
  (void)arg;
  return ENOSYS;
}
