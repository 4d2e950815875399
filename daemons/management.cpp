// The web server, the SSH server and the telnet server. The SSH host key is
// made once, kept in the store in OpenSSH text form and rebuilt into the
// server's own format at every start, so it survives reboots. The SSH and
// telnet servers stay off while the administrator account still has its
// factory-default credentials.
#include "daemons/management.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/timezone.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// Longest host key text kept in the store.
constexpr size_t kHostKeyMax = 4095;

// The working directory of a daemon start; in sandbox mode the directory
// under the root (when it exists there).
void change_dir(const char *dir) {
  if (chdir(root_path(dir).c_str()) != 0) ost_debug(1, "cannot change to %s\n", dir);
}

// A port setting as an argument: the value when it is a port, else nothing
// (an invalid value is logged and left out).
std::string port_arg(const char *tag, const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return "";
  if (is_port(v)) return v;
  ost_loginfo(tag, "%s refused (not a port): %s", key, log_safe(v).c_str());
  return "";
}

}  // namespace

int write_key_file(const char *key, const char *path) {
  std::string value = nvram_safe_get(key);
  if (value.empty()) return -1;
  if (value.back() != '\n') value += '\n';
  return write_file_atomic(path, value, 0600) == 0 ? 0 : -1;
}

bool factory_credentials() {
  return nvram_match("http_username", ROUTER_ADMIN_USER_HASH) &&
         nvram_match("http_passwd", ROUTER_ADMIN_PASSWD_HASH);
}

std::vector<std::string> httpd_argv() {
  bool http = nvram_geti("http_enable") != 0;
  bool https = nvram_geti("https_enable") != 0;
  if (!http && !https) return {};
  std::vector<std::string> argv = {"httpd"};
  if (http) argv.push_back("-n");
  if (https) argv.push_back("-S");
  if (http) {
    std::string port = port_arg("httpd", "http_lanport");
    if (!port.empty()) argv.insert(argv.end(), {"-p", port});
  }
  if (https) {
    std::string port = port_arg("httpd", "https_lanport");
    if (!port.empty()) argv.insert(argv.end(), {"-m", port});
  }
  return argv;
}

std::vector<std::string> sshd_argv() {
  std::vector<std::string> argv = {"dropbear", "-b", "/tmp/loginprompt", "-r", kSshHostKey};
  std::string port = port_arg("dropbear", "sshd_port");
  if (!port.empty()) argv.insert(argv.end(), {"-p", port});
  // The receive window: a byte count the server takes up to 10 MB.
  const char *rw = nvram_safe_get("sshd_rw");
  if (is_number(rw, 1, 10 * 1024 * 1024))
    argv.insert(argv.end(), {"-W", rw});
  else if (*rw)
    ost_loginfo("dropbear", "sshd_rw refused (not a window size): %s", log_safe(rw).c_str());
  if (!nvram_matchi("sshd_passwd_auth", 1)) argv.push_back("-s");
  if (nvram_matchi("sshd_forwarding", 1)) argv.push_back("-a");
  return argv;
}

extern "C" {

void start_httpd(void) {
  stop_httpd();
  update_timezone();
  change_dir("/www");
  std::vector<std::string> argv = httpd_argv();
  // A pid file left behind means a server still owns the ports.
  if (!argv.empty() && !f_exists("/var/run/httpd.pid")) daemon_argv(argv);
  change_dir("/");
}

void start_sshd(void) {
  nvram_safe_unset("sshd_rsa_host_key");
  stop_sshd();
  if (nvram_geti("sshd_enable") == 0) return;
  if (factory_credentials()) {
    ost_loginfo("dropbear", "not started: the administrator password is the factory default");
    return;
  }
  if (!f_exists(kSshDir)) make_dirs(kSshDir, 0700);
  if (!nvram_matchi("sshd_keyready", 1)) remove_file("/tmp/id_ed25519_ssh");

  bool generated = false;
  if (write_key_file("sshd_ed25519_host_key", kSshHostKey) != 0) {
    // First start: a new key. A key file left from an earlier key would
    // make the key tool refuse to write, so it goes first.
    remove_file(kSshHostKey);
    eval_va("dropbearkey", "-t", "ed25519", "-f", kSshHostKey, nullptr);
    eval_va("dropbearconvert", "dropbear", "openssh", kSshHostKey, kSshTmpHostKey, nullptr);
    std::optional<std::string> text = read_file(kSshTmpHostKey);
    // The temporary copy holds the private key: never left behind.
    remove_file(kSshTmpHostKey);
    if (text && !text->empty()) {
      if (text->size() > kHostKeyMax) text->resize(kHostKeyMax);
      nvram_set("sshd_ed25519_host_key", text->c_str());
    } else {
      ost_loginfo("dropbear", "host key could not be made; the next start tries again");
    }
    write_key_file("sshd_ed25519_host_key", kSshHostKey);
    generated = true;
  }
  // The server reads its own format, rebuilt from the stored OpenSSH text.
  eval_va("dropbearconvert", "openssh", "dropbear", kSshHostKey, kSshHostKey, nullptr);
  nvram_safe_unset("sshd_dss_host_key");
  if (generated) nvram_commit();

  // Keys taken out of the setting must stop logging in: when the setting
  // is empty (or its file cannot be written), no file of earlier keys stays.
  if (write_key_file("sshd_authorized_keys", kSshAuthorizedKeys) != 0)
    remove_file(kSshAuthorizedKeys);
  stop_sshd();
  // dropbear goes to the background once it listens: the start checks it
  // is running then, and logs when it is not.
  start_forking_daemon(sshd_argv(), "dropbear");
}

void start_telnetd(void) {
  stop_telnetd();
  if (nvram_geti("telnetd_enable") == 0) return;
  if (factory_credentials()) {
    ost_loginfo("telnetd", "not started: the administrator password is the factory default");
    return;
  }
  // Logins check the account files made from http_passwd; without a
  // password there would be a login with none at all.
  if (nvram_empty("http_passwd")) {
    ost_loginfo("telnetd", "not started: no administrator password is set");
    return;
  }
  start_forking_daemon({"telnetd"}, "telnetd");
}

}  // extern "C"
