// The RADIUS server: its configuration tree kept on the flash file system,
// the shipped templates set to the port, pass phrase and server name, the
// certificates made once, and the client and user lists from the settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/conf_file.h"

inline constexpr const char *kRadiusShipped = "/etc/freeradius";
inline constexpr const char *kRadiusDir = "/jffs/etc/freeradius";

// The RADIUS databases, kept in the settings `radius_clients` and
// `radius_users`: one record per line, its fields separated by tabs.
//   client: NAME ADDRESS SECRET
//   user:   NAME PASSWORD DOWN UP EXPIRATION ENABLED
// (DOWN and UP in kbit/s, 0 for none; EXPIRATION a day number since
// 1970-01-01, 0 for never; ENABLED 0 skips the user). NAME is the record's
// reference: a record without one is skipped.
struct RadiusClient {
  std::string name, address, secret;
};
struct RadiusUser {
  std::string name, password;
  long long down = 0, up = 0, expiration = 0;
  int enabled = 0;
};
std::vector<RadiusClient> load_radius_clients();
std::vector<RadiusUser> load_radius_users();

// A word of the server's files written without quotes (a shared secret, the
// pass phrase of the private key): printable, no blank and no character the
// files or the certificate scripts give a meaning (quotes, "#", "$", braces,
// backslash, shell characters); 1 to 128 characters.
bool is_radius_word(std::string_view s);
// A user name at the start of a users-file entry: a radius word without
// "," or "=", never the keyword "DEFAULT" (it would match every user).
bool is_radius_user_name(std::string_view s);

// clients.conf: the manual file's include and one section per client with
// an address; a client whose address or secret fails its check is left out.
ConfFile build_radius_clients(const std::vector<RadiusClient> &clients);
// The users file (mods-config/files/authorize): the manual include, the
// default entry for proxied requests, one entry per enabled user. A user
// without a password never authenticates, so it is left out.
ConfFile build_radius_users(const std::vector<RadiusUser> &users);

// The shipped site with "port = 0" set to port in its authentication
// listeners (the accounting ones keep their own port).
std::string radius_site_text(std::string_view shipped, const std::string &port);
// The shipped EAP module with every private_key_password set to passphrase
// and "server@localhost" replaced by server (when server is not "").
std::string radius_eap_text(std::string_view shipped, const std::string &passphrase,
                            const std::string &server);
// The OpenSSL request configuration of the certificate scripts: type 1 the
// server's (server.cnf), type 2 the authority's (ca.cnf), subject and
// validity from the radius_* settings.
ConfFile build_radius_cert_cnf(int type, const std::string &common, const std::string &passphrase);
