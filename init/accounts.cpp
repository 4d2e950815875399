// The account files (/tmp/etc/passwd, /tmp/etc/group), the working
// directories daemons expect, and the password commands.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "init/scripts.h"
#include "network/wan.h"
#include "platform/crypt_md5.h"
#include "platform/nvram.h"
#include "platform/private_dir.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kPasswd = "/tmp/etc/passwd";
constexpr const char *kGroup = "/tmp/etc/group";
constexpr int kEinval = 22;
constexpr size_t kHashSize = 36;
constexpr size_t kPasswordMax = 512;

// The password from standard input: its first line, without the line end.
bool read_password(std::string &out) {
  out.clear();
  char c;
  while (out.size() <= kPasswordMax) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    out += c;
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return !out.empty() && out.size() <= kPasswordMax;
}

}  // namespace

ConfFile build_passwd(std::string_view passwd_hash) {
  ConfFile f;
  f.tag = "mkfiles";
  std::string hash(passwd_hash);
  if (!is_crypt_hash(hash)) {
    // Not logged as it stands: a refused value may be a password in clear.
    conf_refuse(f, "http_passwd", format("(%zu bytes, not a password hash)", hash.size()));
    hash = "!";  // locked: no password opens the account
  }
  conf_linef(f, "root:%s:0:0:Root User,,,:/tmp/root:/bin/sh", hash.c_str());
  conf_linef(f, "reboot:%s:0:0:Root User,,,:/tmp/root:/sbin/reboot", hash.c_str());
  conf_line(f, "nobody:x:99:99:Nobody:/:/bin/false");
  return f;
}

ConfFile build_group(void) {
  ConfFile f;
  f.tag = "mkfiles";
  conf_line(f, "root:x:0:");
  conf_line(f, "nobody:x:99:");
  return f;
}

extern "C" {

void start_mkfiles(void) {
  for (const char *d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc"}) make_private_dir(d, 0700);
  if (conf_write(build_passwd(nvram_safe_get("http_passwd")), kPasswd, 0644) != 0) {
    perror(kPasswd);
    return;
  }
  if (conf_write(build_group(), kGroup, 0644) != 0) {
    perror(kGroup);
    return;
  }
  for (const char *d : {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys",
                        "/var/spool/cron/crontabs"})
    make_dirs(d, 0700);
  eval_va("touch", "/var/spool/cron/crontabs/root", nullptr);
  for (const char *d : {"/var/lib", "/var/lib/misc", "/var/tmp", "/var/log"}) make_dirs(d);
  eval_va("touch", "/var/log/messages", nullptr);
  // Anyone may create files in /tmp, but only remove their own: scripts
  // and files that run as root live there.
  set_dir_mode("/tmp", 01777);
  dns_to_resolv();
  if (nvram_matchi("unblock", 1)) {
    nvram_unset("unblock");
    start_telnetd();
    start_sshd();
  }
}

// setuserpasswd USER -: the password comes on standard input, never on a
// command line (where every process could read it).
int setuserpasswd_main(int argc, char **argv) {
  if (argc < 3 || !argv[1] || !argv[2]) {
    fprintf(stderr, "usage: setuserpasswd [username] [password]\n");
    return kEinval;
  }
  if (strcmp(argv[2], "-") != 0) {
    fprintf(stderr, "setuserpasswd: give the password as \"-\" and write it to standard input\n");
    return kEinval;
  }
  std::string password;
  if (!*argv[1] || !read_password(password)) {
    fprintf(stderr, "setuserpasswd: the user name and the password may not be empty\n");
    return kEinval;
  }
  char user_hash[kHashSize], pass_hash[kHashSize];
  if (zencrypt(argv[1], user_hash, sizeof user_hash) != 0 ||
      zencrypt(password.c_str(), pass_hash, sizeof pass_hash) != 0) {
    fprintf(stderr, "setuserpasswd: cannot hash the credentials\n");
    return 1;
  }
  if (nvram_match("http_passwd", ROUTER_ADMIN_PASSWD_HASH)) nvram_seti("unblock", 1);
  nvram_set("http_username", user_hash);
  nvram_set("http_passwd", pass_hash);
  nvram_async_commit();
  start_mkfiles();
  return 0;
}

}  // extern "C"
