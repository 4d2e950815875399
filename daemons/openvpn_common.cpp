// What the OpenVPN server and client share: name checks for the daemon's
// directives, the data-cipher and compression lines, the shell checks of
// the hook scripts and the daemon's start.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/openvpn.h"
#include "platform/checks.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

// Accepts 1 to 64 letters, digits and - _ . : + with no leading dash, so an accepted value stays
// one word on its configuration line. The colon lets one value hold a joined list.
bool is_ovpn_name(std::string_view s) {
  if (s.empty() || s.size() > 64 || s[0] == '-') return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':' && c != '+')
      return false;
  return true;
}

bool ovpn_proto_udp(std::string_view s) { return s == "udp" || s == "udp4" || s == "udp6"; }

bool is_ovpn_proto(std::string_view s) {
  for (std::string_view p : {"tcp", "tcp4", "tcp6", "tcp-server", "tcp4-server", "tcp6-server", "tcp-client",
                             "tcp4-client", "tcp6-client"})
    if (s == p) return true;
  return ovpn_proto_udp(s);
}

// Takes the valid names in slot order, such as openvpn_dc1 to openvpn_dc3, and skips empty slots.
// The result is empty when none is left, and the caller then writes no line.
std::string ovpn_data_ciphers(const char *prefix) {
  std::string out;
  for (int i = 1; i <= 3; ++i) {
    std::string v = nvram_safe_get(format("%sdc%d", prefix, i).c_str());
    if (v.empty()) continue;
    if (!is_ovpn_name(v)) {
      ost_loginfo("openvpn", "%sdc%d refused (not a cipher name): %s", prefix, i, log_safe(v).c_str());
      continue;
    }
    // Names joined by colons (no empty name before the first).
    out += (out.empty() ? "" : ":") + v;
  }
  return out.size() > 127 ? out.substr(0, 127) : out;
}

// The compress forms are matched whole before the name check, which would refuse their space.
// Another name becomes the argument of comp-lzo, so "adaptive" gives "comp-lzo adaptive".
std::string ovpn_compress_line(std::string_view v) {
  if (v.empty() || v == "off") return "";
  if (v == "compress lz4" || v == "compress lz4-v2" || v == "compress") return std::string(v);
  if (!is_ovpn_name(v)) return "";
  return "comp-lzo " + std::string(v);
}

std::string ovpn_shell_checks() {
  // No file name expansion anywhere; a value is used only after its check.
  return "set -f\n"
         "is_ip4() {\n"
         "  case \"$1\" in ''|*[!0-9.]*|.*|*.|*..*) return 1 ;; esac\n"
         "  (IFS=.; set -- $1; [ $# -eq 4 ] || exit 1\n"
         "   for o; do case \"$o\" in [0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5]) ;; *) exit 1 ;; esac; done)\n"
         "}\n"
         "is_ip6() {\n"
         "  case \"$1\" in *:*) ;; *) return 1 ;; esac\n"
         "  case \"$1\" in *[!0-9A-Fa-f:.]*) return 1 ;; esac\n"
         "  [ ${#1} -le 45 ]\n"
         "}\n"
         "is_ifn() {\n"
         "  case \"$1\" in ''|-*|.|..|*[!A-Za-z0-9._:-]*) return 1 ;; esac\n"
         "  [ ${#1} -le 15 ]\n"
         "}\n";
}

ConfFile ovpn_hook_script() {
  ConfFile f;
  f.tag = "openvpn";
  conf_line(f, "#!/bin/sh");
  f.text += ovpn_shell_checks();
  // Later lines of the hooks use $dev unquoted, so the script must stop here, before the first of
  // them, if the name fails.
  conf_line(f, "is_ifn \"$dev\" || exit 1");
  return f;
}

// Only tls-auth takes a direction. Without a key, or with another button value, the result is
// empty and the caller leaves the line out.
std::string ovpn_tls_key_line(const char *prefix, const char *dir, const char *direction) {
  if (nvram_empty(format("%stlsauth", prefix).c_str())) return "";
  const std::string btn = format("%stls_btn", prefix);
  if (nvram_matchi(btn.c_str(), 1)) return format("tls-crypt /tmp/%s/ta.key", dir);
  if (nvram_matchi(btn.c_str(), 4)) return format("tls-crypt-v2 /tmp/%s/ta.key", dir);
  if (nvram_matchi(btn.c_str(), 0)) return format("tls-auth /tmp/%s/ta.key %s", dir, direction);
  return "";
}

void ovpn_admin_lines(ConfFile &f, const char *key) {
  for (std::string line : split_words(nvram_safe_get(key), "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) conf_line(f, line);
  }
}

std::string ovpn_mcast_rule(const char *op) {
  return std::string("ebtables -t nat ") + op + " POSTROUTING -o $dev --pkttype-type multicast -j DROP";
}

// The redirection creates the marker even if neither address passes, so its existence alone shows
// that the hook got this far.
std::string ovpn_marker_line(const char *marker) {
  return format("{ is_ip4 \"$ifconfig_local\" && echo \"ifconfig_local=$ifconfig_local\"; "
                "is_ip4 \"$ifconfig_netmask\" && echo \"ifconfig_netmask=$ifconfig_netmask\"; } > %s",
                marker);
}

void ovpn_run_down_hook(const char *marker, const char *dev, const std::string &script) {
  if (!f_exists(marker) || !f_exists(script.c_str())) return;
  std::vector<std::string> argv = {"env", std::string("dev=") + dev};
  for (const auto &line : split_words(read_file(marker).value_or(""), "\n")) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || !is_ipv4(std::string_view(line).substr(eq + 1))) continue;
    std::string_view name = std::string_view(line).substr(0, eq);
    // Other names in the marker are dropped, so the file cannot set further variables for the
    // script.
    if (name == "ifconfig_local" || name == "ifconfig_netmask") argv.push_back(line);
  }
  argv.push_back(script);
  eval_argv(argv);
}

void run_openvpn(const char *program, const char *dir) {
  std::string conf = format("/tmp/%s/openvpn.conf", dir);
  int status;
  if (nvram_matchi("use_crypto", 1)) {
    // The module has to be loaded before the daemon starts, because the engine option relies on
    // it.
    insmod("cryptodev");
    status = eval_va(program, "--config", conf.c_str(), "--daemon", "--engine", "devcrypto", nullptr);
  } else {
    rmmod("cryptodev");
    status = eval_va(program, "--config", conf.c_str(), "--daemon", nullptr);
  }
  ost_logstart("openvpn", status);
}
