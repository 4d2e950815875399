// The RADIUS server (radiusd): the configuration tree on the flash file
// system, copied once from the shipped one; the site and EAP module set to
// the settings at every start; the certificates made once; the client and
// user lists rebuilt whole; a running server told to reread them.
#include "daemons/radius.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "init/build_info.h"
#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// Turns stored settings into the files radiusd reads, then starts, reloads or stops the server.
// start_freeradius drives the work in a fixed order: defaults, pass phrase, directory, templates,
// certificates, client and user lists, process. The build and text functions only return contents,
// and their callers write them to disk. One pass phrase ties the parts together: it goes into both
// OpenSSL request files and into the EAP module that opens the key. start_gen_radius_cert can also
// run by itself, so it repeats the directory and pass phrase steps.
constexpr const char *kTag = "radiusd";
constexpr long long kMinFreeJffs = 8388608;  // 8 MiB
// Limits of kbit/s that still fit the attributes' integers once in bit/s.
constexpr long long kMaxRate = 2097151;

std::string tree(const char *rel) { return std::string(kRadiusDir) + "/" + rel; }

// Splits a setting into lines and each line at its tabs. Every record comes back with exactly the
// requested number of fields, which lets the loaders index them without a size check.
std::vector<std::vector<std::string>> records(const char *key, size_t fields) {
  std::vector<std::vector<std::string>> out;
  for (const std::string &line : split_words(nvram_safe_get(key), "\n")) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // Pads a short record with empty strings and drops surplus fields: with 3 fields, "a", tab,
    // "b" gives "a", "b" and "".
    f.resize(fields);
    out.push_back(std::move(f));
  }
  return out;
}

// Zero stands for "not set" here: an empty value gives it silently, a malformed or too large one
// gives it after a log line. Callers therefore cannot tell a refused value from an absent one.
long long number_field(const std::string &v, long long hi, const char *what, const std::string &user) {
  if (v.empty()) return 0;
  auto n = parse_number(v, 0, hi);
  if (!n) ost_loginfo(kTag, "user %s: %s %s refused (not a number from 0 to %lld)", log_safe(user).c_str(), what,
                      log_safe(v).c_str(), hi);
  return n ? *n : 0;
}

// A password of the users file: in single quotes, which the server takes
// as they stand (in double quotes it would expand "%{...}", and
// "%{exec:...}" runs a program); quotes and backslashes escaped.
std::string quoted(std::string_view v) {
  // For example, a'b\c becomes 'a\'b\\c', so a quote inside the password cannot end the string
  // early.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The settings of the certificate subject, each with its default when unset
// or empty, and the default again when the value cannot stand in the file.
std::string subject_value(const char *key, const char *def) {
  std::string v = nvram_default_get(key, def);
  // In an OpenSSL configuration "$" expands a variable, "#" starts a comment, and quotes and
  // backslashes change how the text is read, so a value holding one of them is replaced by the
  // default.
  bool ok = is_conf_text(v, 64) && v.find_first_of("\"$\\#") == std::string::npos && !v.empty();
  // A certificate's countryName is a two-letter code: "DE" passes, while "de" and "DEU" fall back
  // to the default.
  if (ok && strcmp(key, "radius_country") == 0)
    ok = v.size() == 2 && isupper(static_cast<unsigned char>(v[0])) && isupper(static_cast<unsigned char>(v[1]));
  if (!ok) {
    ost_loginfo(kTag, "%s refused: %s (\"%s\" used)", key, log_safe(v).c_str(), def);
    return def;
  }
  return v;
}

// The trimmed text of a line before its comment.
std::string code_of(std::string_view line) {
  // The result serves for comparing; callers that keep a line write out the original with its
  // comment. A tab followed by "port = 0 # any" yields "port = 0".
  std::string_view s = line.substr(0, line.find('#'));
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  // On a line holding just a carriage return, e is npos and e - b + 1 wraps to 0, which gives an
  // empty string as wanted.
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// The lines of a text, empty ones kept (a last line without its newline too).
std::vector<std::string> text_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    // Treats the end of the text as a final newline, so "a\n\nb" gives "a", "" and "b". Callers
    // add a newline to each line, so their output ends in one even if the input did not.
    if (nl == std::string_view::npos) nl = s.size();
    out.emplace_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::string indent_of(std::string_view line) { return std::string(line.substr(0, line.find_first_not_of(" \t"))); }

// Pairs of setting and default, passed to nvram_default_get at each start. The certificate
// defaults are repeated in the subject_value calls below, so change both places together.
const char *const kDefaults[][2] = {
    {"radius_country", "DE"},
    {"radius_state", "Saxony"},
    {"radius_locality", "none"},
    {"radius_expiration", "365"},
    {"radius_organisation", "OSTRUM"},
    {"radius_email", kMakerContact},
    {"radius_common", "OSTRUM FreeRadius Certificate"},
    {"radius_port", "1812"},
    {"radius_enabled", "0"},
};

// The pass phrase of the server's key has no built-in value: without one
// set no key is made and no server started.
bool passphrase(std::string &out) {
  // The caller's string is filled before the check and keeps a refused value, so use it only when
  // this returns true.
  out = nvram_safe_get("radius_passphrase");
  if (out.size() >= 4 && is_radius_word(out)) return true;
  ost_loginfo(kTag, out.empty() ? "radius_passphrase is not set: no server without a pass phrase of its own"
                                : "radius_passphrase refused (4 to 128 letters, digits or -_.+=@%%,:/)");
  return false;
}

// The shipped tree, copied to the flash file system once.
void prepare_radius_dir() {
  // radiusd.conf marks a tree already in place; while it exists nothing is copied, so edits to
  // files that are not regenerated survive a restart.
  if (f_exists(tree("radiusd.conf").c_str())) return;
  make_dirs("/jffs/etc", 0700);
  if (copy_tree(kRadiusShipped, kRadiusDir, 0700) != 0)
    ost_loginfo(kTag, "copying %s to %s failed", kRadiusShipped, kRadiusDir);
}

// The site and the EAP module from the shipped templates.
void write_templates(const std::string &pass) {
  std::string port = nvram_safe_get("radius_port");
  if (!is_port(port)) {
    ost_loginfo(kTag, "radius_port refused: %s (1812 used)", log_safe(port).c_str());
    port = "1812";
  }
  // Reads the shipped file, not the copy in the tree: the copy has lost its "port = 0" once a port
  // was set, and a later change of port would find nothing to replace. The EAP module below is
  // handled the same way. If the shipped file cannot be read, the copy stays as it is.
  if (auto site = read_file(std::string(kRadiusShipped) + "/sites-available/default"))
    write_file_atomic(tree("sites-available/default"), radius_site_text(*site, port), 0600);
  std::string server = nvram_safe_get("wan_hostname");
  if (!server.empty() && !is_domain(server)) {
    ost_loginfo(kTag, "wan_hostname refused for the EAP module: %s", log_safe(server).c_str());
    // An empty name makes radius_eap_text leave "server@localhost" as shipped.
    server.clear();
  }
  if (auto eap = read_file(std::string(kRadiusShipped) + "/mods-available/eap"))
    write_file_atomic(tree("mods-available/eap"), radius_eap_text(*eap, pass, server), 0600);
}

// An empty file the administrator fills, never overwritten.
void touch(const std::string &path) {
  if (!f_exists(path.c_str())) write_file_atomic(path, "", 0600);
}

}  // namespace

bool is_radius_word(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  // The cast matters: isalnum on a negative char, such as a UTF-8 byte where char is signed, is
  // undefined.
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr("-_.+=@%,:/", c)) return false;
  return true;
}

bool is_radius_user_name(std::string_view s) {
  if (s == "DEFAULT" || s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr("-_.+@%:/", c)) return false;
  return true;
}

std::vector<RadiusClient> load_radius_clients() {
  std::vector<RadiusClient> out;
  for (auto &f : records("radius_clients", 3)) out.push_back({f[0], f[1], f[2]});
  return out;
}

std::vector<RadiusUser> load_radius_users() {
  std::vector<RadiusUser> out;
  for (auto &f : records("radius_users", 6)) {
    RadiusUser u;
    u.name = f[0];
    u.password = f[1];
    u.down = number_field(f[2], kMaxRate, "downstream", u.name);
    u.up = number_field(f[3], kMaxRate, "upstream", u.name);
    u.expiration = number_field(f[4], 2932896, "expiration", u.name);  // to 9999-12-31
    // Text that does not start with a number gives 0, so a record with this field missing or
    // garbled is a disabled user.
    u.enabled = atoi(f[5].c_str());
    out.push_back(std::move(u));
  }
  return out;
}

ConfFile build_radius_clients(const std::vector<RadiusClient> &clients) {
  ConfFile f;
  f.tag = kTag;
  conf_line(f, "$INCLUDE clients.manual");
  for (const RadiusClient &c : clients) {
    // An incomplete record is passed over silently; the checks after this one report what they
    // refuse.
    if (c.name.empty() || c.address.empty()) continue;
    if (!is_ip(c.address) && !is_ipv4_cidr(c.address)) {
      conf_refuse(f, "client address", c.address);
      continue;
    }
    if (!is_radius_word(c.secret)) {
      // The reason is reported in place of the secret, so the secret stays out of the refusal
      // message.
      conf_refuse(f, "secret of client " + c.address, c.secret.empty() ? "(empty)" : "(not one word)");
      continue;
    }
    // Both values passed their checks (the tabs are the file's own).
    f.text += format("client %s {\n\tipaddr = %s\n\tsecret = %s\n\tshortname = OSTRUM-RADIUS\n}\n",
                     c.address.c_str(), c.address.c_str(), c.secret.c_str());
  }
  return f;
}

ConfFile build_radius_users(const std::vector<RadiusUser> &users) {
  ConfFile f;
  f.tag = kTag;
  // The server reads this file from the top and stops at the first matching entry without
  // Fall-Through, so the administrator's entries take precedence over the generated ones.
  conf_line(f, "$INCLUDE users.manual");
  // Matches requests the server proxied to itself, as the inner tunnel of EAP does. Fall-Through =
  // Yes is needed for the search to go on to the user's own entry below.
  f.text +=
      "DEFAULT FreeRADIUS-Proxied-To == 127.0.0.1\n\tSession-Timeout := 3600,\n\tUser-Name := \"%{User-Name}\",\n"
      "\tAcct-Interim-Interval := 300,\n\tFall-Through = Yes\n\n";
  for (const RadiusUser &u : users) {
    if (u.name.empty() || !u.enabled) continue;
    // The name is written without quotes at the start of the entry, so this check must come before
    // any text is built from it.
    if (!is_radius_user_name(u.name)) {
      conf_refuse(f, "user name", u.name);
      continue;
    }
    if (u.password.empty()) {
      conf_refuse(f, "password of " + u.name, "(empty: it would let anyone in as that user)");
      continue;
    }
    if (!conf_value_ok(f, "password of " + u.name, u.password, 255)) continue;
    std::string e = u.name + "        Cleartext-Password := " + quoted(u.password);
    if (u.expiration) {
      // The setting counts days and strftime needs seconds: day 19723 becomes 1704067200, written
      // as "01 Jan 2024" where local time is UTC.
      time_t t = static_cast<time_t>(u.expiration) * 86400;
      struct tm tm;
      char day[32];
      localtime_r(&t, &tm);
      strftime(day, sizeof day, "%d %b %Y", &tm);
      e += format(", Expiration := \"%s\"\n", day);
    } else {
      e += "\n";
    }
    // Check items such as the password and Expiration share the entry's first line; reply items
    // follow on indented lines joined by commas. A rate of 1000 gives 1024000 bit/s, and the
    // highest accepted rate, 2097151, gives 2147482624, just below the signed 32-bit limit.
    if (u.down) e += format("\tWISPr-Bandwidth-Max-Down := %lld,\n\tRP-Downstream-Speed-Limit := %lld", u.down * 1024, u.down);
    if (u.up) {
      // The comma is added only when an upstream pair follows, because a comma after the last item
      // would make the server expect another.
      if (u.down) e += ",\n";
      e += format("\tWISPr-Bandwidth-Max-Up := %lld,\n\tRP-Upstream-Speed-Limit := %lld", u.up * 1024, u.up);
    }
    f.text += e + "\n";
  }
  return f;
}

std::string radius_site_text(std::string_view shipped, const std::string &port) {
  const std::vector<std::string> lines = text_lines(shipped);
  std::string out;
  // The loop header has no increment: a line outside a listen section advances i by one, and a
  // section advances it past its closing brace.
  for (size_t i = 0; i < lines.size();) {
    const std::string code = code_of(lines[i]);
    if (code.rfind("listen", 0) != 0 || code.find('{') == std::string::npos) {
      out += lines[i++] + "\n";
      continue;
    }
    // The whole listen section first: its type may come after its port.
    size_t end = i;
    // Depth counts braces: "listen {" makes it 1, a nested "limit {" makes it 2, and the section's
    // closing brace returns it to 0 and ends the scan. The type is looked for at depth 1 only, so
    // a nested block cannot decide it. If the section never closes, end stops at lines.size(),
    // hence the second bound in the copying loop.
    bool auth = false;
    for (int depth = 0; end < lines.size(); end++) {
      const std::string c = code_of(lines[end]);
      if (depth == 1 && c.rfind("type", 0) == 0 && c.find("auth") != std::string::npos) auth = true;
      for (char ch : c) depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
      if (depth <= 0) break;
    }
    for (; i <= end && i < lines.size(); i++)
      out += (auth && code_of(lines[i]) == "port = 0" ? indent_of(lines[i]) + "port = " + port : lines[i]) + "\n";
  }
  return out;
}

std::string radius_eap_text(std::string_view shipped, const std::string &pass, const std::string &server) {
  std::string out;
  for (std::string line : text_lines(shipped)) {
    // code_of drops comments, so a commented-out private_key_password stays untouched. The new
    // value is written without quotes, which is why the pass phrase must be a radius word.
    if (code_of(line).rfind("private_key_password", 0) == 0 && line.find('=') != std::string::npos)
      line = indent_of(line) + "private_key_password = " + pass;
    // The search restarts at the beginning of the line after each replacement, so server must not
    // itself contain "server@localhost", or the loop would not end. 16 is the length of that text.
    for (size_t p; !server.empty() && (p = line.find("server@localhost")) != std::string::npos;)
      line.replace(p, 16, server);
    out += line + "\n";
  }
  return out;
}

ConfFile build_radius_cert_cnf(int type, const std::string &common, const std::string &pass) {
  // Any type other than 2 produces the server's file.
  const bool ca = type == 2;
  ConfFile f;
  f.tag = kTag;
  long long days = number_field(nvram_safe_get("radius_expiration"), 36500, "radius_expiration", "(certificate)");
  for (const char *line : {"[ ca ]", "default_ca = CA_default", "", "[ CA_default ]", "dir = ./", "certs = $dir",
                           "crl_dir = $dir/crl", "database = $dir/index.txt", "new_certs_dir = $dir"})
    conf_line(f, line);
  conf_linef(f, "certificate = $dir/%s.pem", ca ? "ca" : "server");
  conf_line(f, "serial = $dir/serial");
  conf_line(f, "crl = $dir/crl.pem");
  conf_linef(f, "private_key = $dir/%s.key", ca ? "ca" : "server");
  for (const char *line : {"RANDFILE = $dir/.rand", "name_opt = ca_default", "cert_opt = ca_default"}) conf_line(f, line);
  // Zero covers an unset, refused or literal 0 validity, and each of them becomes 365 days.
  conf_linef(f, "default_days = %lld", days ? days : 365);
  for (const char *line : {"default_crl_days = 30", "default_md = sha256", "preserve = no", "policy = policy_match"})
    conf_line(f, line);
  if (!ca) conf_line(f, "copy_extensions = copy");
  for (const char *line : {"", "[ policy_match ]", "countryName = match", "stateOrProvinceName = match",
                           "organizationName = match", "organizationalUnitName = optional", "commonName = supplied",
                           "emailAddress = optional", "", "[ req ]", "prompt = no"})
    conf_line(f, line);
  // Names the section that holds the subject; the header written further down must use the same
  // name.
  conf_linef(f, "distinguished_name = %s", ca ? "certificate_authority" : "server");
  conf_line(f, "default_bits = 2048");
  // The same pass phrase is given for reading and for writing the key, so the key ends up
  // encrypted with the one the EAP module receives.
  conf_line(f, "input_password = " + pass);
  conf_line(f, "output_password = " + pass);
  if (ca) conf_line(f, "x509_extensions = v3_ca");
  conf_line(f, "");
  conf_linef(f, "[ %s ]", ca ? "certificate_authority" : "server");
  // The policy above demands the same country, state and organisation in the authority and in the
  // request it signs. Both files take them from the same settings; different values would make the
  // signing fail.
  conf_line(f, "countryName = " + subject_value("radius_country", "DE"));
  conf_line(f, "stateOrProvinceName = " + subject_value("radius_state", "Saxony"));
  conf_line(f, "localityName = " + subject_value("radius_locality", "none"));
  conf_line(f, "organizationName = " + subject_value("radius_organisation", "OSTRUM"));
  conf_line(f, "emailAddress = " + subject_value("radius_email", kMakerContact));
  // The authority's name differs from the server's, so that the server's
  // certificate is never taken for one it issued itself.
  conf_line(f, "commonName = \"" + common + (ca ? " CA" : "") + "\"");
  if (ca) {
    for (const char *line : {"", "[ v3_ca ]", "subjectKeyIdentifier = hash",
                             "authorityKeyIdentifier = keyid:always,issuer:always", "basicConstraints = critical,CA:true"})
      conf_line(f, line);
  }
  return f;
}

extern "C" {

void start_gen_radius_cert(void) {
  // Both conditions are needed: a flag left at 1 by an interrupted run does not block a new one
  // once openssl is gone.
  if (nvram_matchi("cert_running", 1) && pidof("openssl") > 0) return;
  prepare_radius_dir();
  std::string pass;
  if (!passphrase(pass)) return;
  // Read once, so both request files carry the same base name; only the authority's gets " CA"
  // added.
  const std::string common = subject_value("radius_common", "OSTRUM FreeRadius Certificate");
  // They hold the pass phrase: owner only.
  if (conf_write(build_radius_cert_cnf(1, common, pass), tree("certs/server.cnf"), 0600) != 0 ||
      conf_write(build_radius_cert_cnf(2, common, pass), tree("certs/ca.cnf"), 0600) != 0) {
    ost_loginfo(kTag, "cannot write the certificate requests");
    return;
  }
  // Set after the last early return, so a failed preparation does not leave the flag raised.
  nvram_seti("cert_running", 1);
  ost_system("cd /jffs/etc/freeradius/certs && ./bootstrap");
  write_templates(pass);
  nvram_seti("cert_running", 0);
}

void start_freeradius(void) {
  // The returned values are dropped; the calls count for their effect on the settings, and they
  // come before radius_enabled and radius_port are read without a default.
  for (const auto &[key, def] : kDefaults) nvram_default_get(key, def);
  if (!nvram_matchi("radius_enabled", 1)) {
    stop_freeradius();
    return;
  }
  std::string pass;
  if (!passphrase(pass)) return;
  // The space test applies only when jffs_mounted is not 1; below 8 MiB free the function ends
  // before anything is copied.
  if (!nvram_matchi("jffs_mounted", 1) && free_disk_space("/jffs") < kMinFreeJffs) return;
  prepare_radius_dir();
  write_templates(pass);
  // An existing server.pem is kept, so changed subject settings reach the certificate only through
  // a separate run of start_gen_radius_cert.
  if (!f_exists(tree("certs/server.pem").c_str())) start_gen_radius_cert();

  // The lists hold the clients' secrets and the users' passwords.
  if (conf_write(build_radius_clients(load_radius_clients()), tree("clients.conf"), 0600) != 0) {
    ost_loginfo(kTag, "cannot write %s: server not started", tree("clients.conf").c_str());
    return;
  }
  // clients.conf includes this file by name, and the server refuses a configuration whose include
  // is missing, so it must exist before the start or reload below.
  touch(tree("clients.manual"));
  if (conf_write(build_radius_users(load_radius_users()), tree("mods-config/files/authorize"), 0600) != 0) {
    ost_loginfo(kTag, "cannot write the users file: server not started");
    return;
  }
  touch(tree("users.manual"));
  touch(tree("mods-config/files/users.manual"));

  // This comes after all files are written, so a running server rereads the finished set on SIGHUP
  // and no second process is started.
  if (pidof("radiusd") > 0) {
    killall("radiusd", SIGHUP);
    ost_loginfo("radiusd", "config reloaded");
    return;
  }
  const char *argv[] = {"radiusd", "-d", kRadiusDir, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

}  // extern "C"
