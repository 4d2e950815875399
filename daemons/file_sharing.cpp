// The SMB server (samba3: /tmp/smb.conf, the password file, smbd and
// nmbd) and the FTP server (ftpsrv: proftpd's user file, configuration,
// the users' share directories as bind mounts), both reloading a running
// daemon instead of starting a second one.
#include "daemons/file_sharing.h"

#include <signal.h>
#include <sys/mount.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypt_md5.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/timezone.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// The builders turn the user list, the share list and the settings into file texts and write
// nothing themselves. start_samba3 and start_ftpsrv fetch both lists, write each text with its
// mode and only then touch the daemons, because a running one just gets SIGHUP and has to find the
// new files in place. Some values must agree between builders: the SMB uids in the account lines
// and the password file, and the directories under kFtpUsers in the FTP user file, the bind mounts
// and the start.
constexpr const char *kSmbConf = "/tmp/smb.conf";
constexpr const char *kSmbPasswd = "/var/samba/smbpasswd";
constexpr const char *kPasswd = "/tmp/etc/passwd";  // the account file mkfiles writes
constexpr const char *kFtpPasswd = "/tmp/proftpd/etc/passwd";
constexpr const char *kFtpConf = "/tmp/proftpd/etc/proftpd.conf";
constexpr const char *kFtpUsers = "/tmp/proftpd/users";

// "KEY = VALUE" for a setting's value; the line is left out when the
// setting is empty.
void smb_setting(ConfFile &f, const char *key, const char *setting) {
  const char *v = nvram_safe_get(setting);
  // An empty setting writes no line, so Samba's own default holds for that key.
  if (*v) conf_pair(f, key, v, " = ", 255);
}

// A name on the share's list counts only if is_share_user accepts it for SMB, so a share listing
// FTP-only users has no SMB user.
bool has_smb_user(const std::vector<ShareUser> &users, const Share &s) {
  for (const std::string &u : s.users)
    if (is_share_user(users, u, kShareSmb)) return true;
  return false;
}

}  // namespace

std::string share_path(const Share &s) {
  return s.subdir.empty() ? s.mountpoint : s.mountpoint + "/" + s.subdir;
}

// The -1 doubles as the callers' cue to start the daemon themselves.
int reload_daemon(const char *name) {
  if (pidof(name) <= 0) return -1;
  killall(name, SIGHUP);
  ost_loginfo(name, "config reloaded");
  return 0;
}

ConfFile build_smb_conf(const std::vector<ShareUser> &users, const std::vector<Share> &shares) {
  ConfFile f;
  f.tag = "samba3";
  conf_line(f, "[global]");
  conf_line(f, "log level = 1");
  smb_setting(f, "netbios name", "router_name");
  smb_setting(f, "server string", "samba3_srvstr");
  for (const char *l : {"syslog = 10", "encrypt passwords = true", "preferred master = yes",
                        "use sendfile = yes", "aio read size = 2048", "aio write size = 2048",
                        "large readwrite = yes", "security = user", "oplocks = no",
                        // Without oplocks there are no level II oplocks either.
                        "level2 oplocks = no", "mangled names = no", "max stat cache size = 64"})
    conf_line(f, l);
  smb_setting(f, "workgroup", "samba3_workgrp");
  conf_line(f, "bind interfaces only = yes");
  conf_line(f, "guest account = nobody");
  smb_setting(f, "map to guest", "samba3_guest");
  for (const char *l : {"smb passwd file = /var/samba/smbpasswd", "private dir = /var/samba",
                        "passdb backend = smbpasswd", "log file = /var/smbd.log", "max log size = 1000",
                        "socket options = TCP_NODELAY IPTOS_LOWDELAY SO_SNDBUF=262144 SO_RCVBUF=262144",
                        "read raw = yes", "write raw = yes", "max xmit = 65536", "dead time = 15",
                        "getwd cache = yes", "lpq cache time = 30"})
    conf_line(f, l);
  smb_setting(f, "min protocol", "samba3_min_proto");
  smb_setting(f, "max protocol", "samba3_max_proto");
  // No printing: Samba takes no "printing = none"; bsd printing with an
  // empty printer list and no spooler service is the same.
  for (const char *l : {"printing = bsd", "printcap name = /dev/null", "disable spoolss = yes",
                        "load printers = No", "usershare allow guests = Yes"})
    conf_line(f, l);
  for (const Share &s : shares) {
    // A private share without an SMB user is dropped here, not written with an empty "valid users"
    // line, which Samba would read as no restriction at all.
    if (s.label.empty() || (!s.is_public && !has_smb_user(users, s))) continue;
    conf_linef(f, "[%s]", s.label.c_str());
    conf_linef(f, "comment = \"%s\"", s.label.c_str());
    conf_linef(f, "path = \"%s\"", share_path(s).c_str());
    conf_linef(f, "read only = %s", s.access == "ro" ? "yes" : "no");
    conf_linef(f, "guest ok = %s", s.is_public ? "yes" : "no");
    if (!s.is_public) {
      std::string valid = "valid users =";
      bool first = true;
      for (const std::string &u : s.users) {
        // The same test as in has_smb_user, so at least one name passes. With anna and ben allowed
        // and carl FTP-only, the line is "valid users = anna, ben".
        if (!is_share_user(users, u, kShareSmb)) continue;
        valid += (first ? " " : ", ") + u;
        first = false;
      }
      conf_line(f, valid);
    }
    // After the login, file access runs as root, so the section's own lines decide what a user may
    // do, not the owners and modes on the disk.
    conf_line(f, "force user = root");
  }
  return f;
}

ConfFile build_smb_accounts(const std::vector<ShareUser> &users) {
  ConfFile f;
  f.tag = "samba3";
  int uid = 1000;
  // The uid advances for SMB users only and must be counted exactly as in build_smbpasswd. For an
  // FTP-only user followed by two SMB users, the two get 1000 and 1001 in both files. The "*"
  // allows no password login to the system; Samba needs just the account to exist.
  for (const ShareUser &u : users) {
    if (!(u.type & kShareSmb)) continue;
    conf_linef(f, "%s:*:%d:1000:%s:/var:/bin/false", u.name.c_str(), uid++, u.name.c_str());
  }
  return f;
}

ConfFile build_smbpasswd(const std::vector<ShareUser> &users) {
  ConfFile f;
  f.tag = "samba3";
  // The X's fill the place of the old LM hash, so only the NT hash can log in. The blanks after U
  // pad a field of fixed width and have to stay.
  auto line = [&](const std::string &name, int uid, const std::string &password) {
    conf_linef(f, "%s:%d:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:%s:[U          ]:LCT-00000000:", name.c_str(),
               uid, nt_password_hash(password).c_str());
  };
  const char *guest = nvram_safe_get("samba3_guest_passwd");
  // The guest has the uid of the nobody line that append_accounts adds, and takes none of the
  // numbers from 1000.
  if (*guest) line("nobody", 65534, guest);
  int uid = 1000;
  for (const ShareUser &u : users)
    if (u.type & kShareSmb) line(u.name, uid++, u.password);
  return f;
}

ConfFile build_ftp_passwd(const std::vector<ShareUser> &users,
                          std::string (*hash)(const std::string &password)) {
  ConfFile f;
  f.tag = "proftpd";
  for (const ShareUser &u : users) {
    if (!(u.type & kShareFtp)) continue;
    std::string h = hash(u.password);
    // A user without a usable hash is left out and logged; the others are still written.
    if (!is_crypt_hash(h)) {
      conf_refuse(f, "password hash of", u.name);
      continue;
    }
    // The home is the directory start_ftpsrv creates for the user and mounts the shares in.
    // "DefaultRoot ~" in proftpd.conf confines the session to it.
    conf_linef(f, "%s:%s:0:0:Ftp User,,,:%s/%s:/bin/sh", u.name.c_str(), h.c_str(), kFtpUsers,
               u.name.c_str());
  }
  // Anonymous logins run as the unprivileged nobody ids, never as root.
  if (nvram_matchi("proftpd_anon", 1)) conf_line(f, "ftp:x:99:99:Ftp Anon,,,:/tmp/root:/bin/sh");
  return f;
}

ConfFile build_proftpd_conf(const std::vector<ShareUser> &users, const std::vector<Share> &shares) {
  ConfFile f;
  f.tag = "proftpd";
  conf_line(f, "ServerName      OSTRUM");
  const char *lan = nvram_safe_get("lan_ipaddr");
  // An empty address just omits the directive, while a malformed one is also logged as refused.
  // The port below follows the same pattern.
  if (is_ipv4(lan))
    conf_linef(f, "DefaultAddress  %s", lan);
  else if (*lan)
    conf_refuse(f, "lan_ipaddr", lan);
  conf_line(f, "ServerType      standalone");
  conf_line(f, "DefaultServer   on");
  conf_line(f, "ScoreboardFile  /tmp/proftpd/etc/proftpd.scoreboard");
  const char *port = nvram_safe_get("proftpd_port");
  if (is_port(port))
    conf_linef(f, "Port            %s", port);
  else if (*port)
    conf_refuse(f, "proftpd_port", port);
  for (const char *l :
       {"Umask           022", "MaxInstances    10", "MaxLoginAttempts 3", "User            root",
        "Group           root", "UseReverseDNS   off", "RootLogin       on", "AllowOverwrite  on",
        "AllowRetrieveRestart  on", "AllowStoreRestart  on", "<Limit WRITE>", "  DenyAll", "</Limit>",
        "<Limit SITE_CHMOD>", "  DenyAll", "</Limit>", "DelayEngine     off", "WtmpLog         off",
        "DefaultRoot     ~"})
    conf_line(f, l);
  for (const Share &s : shares) {
    bool any = false;
    for (const std::string &u : s.users) any |= is_share_user(users, u, kShareFtp);
    if (!any || s.label.empty()) continue;
    // "~" stands for the home of whoever is logged in, so one section serves all users of the
    // share. The label must be the last part of the target in ftp_share_mounts.
    conf_linef(f, "<Directory      \"~/%s\">", s.label.c_str());
    // Writing is denied for the whole server above; only "rw" opens it again, for this directory.
    if (s.access == "rw") {
      conf_line(f, "  <Limit WRITE>");
      conf_line(f, "    AllowAll");
      conf_line(f, "  </Limit>");
    }
    conf_line(f, "</Directory>");
  }
  // Both "0" and an empty setting mean off; any other value asks for RADIUS.
  bool radius = !nvram_matchi("proftpd_rad", 0) && *nvram_safe_get("proftpd_rad");
  if (radius) {
    const char *ip = nvram_safe_get("proftpd_authserverip");
    const char *aport = nvram_safe_get("proftpd_authserverport");
    const char *cport = nvram_safe_get("proftpd_acctserverport");
    std::string key = nvram_safe_get("proftpd_sharedkey");
    // The key stands unquoted as one word in the server lines, so a blank would cut it short and
    // shift what follows.
    bool key_ok = !key.empty() && is_conf_text(key, 127) && key.find(' ') == std::string::npos;
    if (is_ipv4(ip) && is_port(aport) && is_port(cport) && key_ok) {
      conf_line(f, "AuthOrder mod_radius.c");
      conf_line(f, "RadiusEngine    on");
      conf_linef(f, "RadiusAuthServer %s:%s %s 5", ip, aport, key.c_str());
      conf_linef(f, "RadiusAcctServer %s:%s %s 5", ip, cport, key.c_str());
      // RADIUS users have no line in the FTP user file, so their uid, gid, home and shell come
      // from here. Their root directory is therefore /mnt.
      conf_line(f, "RadiusUserInfo 0 0 /mnt /bin/false");
    } else {
      // Never the system's own accounts: without a usable RADIUS server
      // the FTP user file is the one that counts.
      conf_refuse(f, "RADIUS server settings", format("%s:%s", ip, aport));
      radius = false;
    }
  }
  // The configuration names either RADIUS or the user file, never both; the start writes the user
  // file in either case.
  if (!radius) conf_linef(f, "AuthUserFile    %s", kFtpPasswd);
  if (nvram_matchi("proftpd_anon", 1)) {
    std::string dir = nvram_safe_get("proftpd_anon_dir");
    // The path goes between quotes, so it may hold none. The search for "/.." is a plain text
    // match: it refuses "/mnt/../etc", but also a directory named "/mnt/..data".
    bool ok = !dir.empty() && dir[0] == '/' && is_conf_text(dir, 127) && dir.find('"') == std::string::npos &&
              dir.find("/..") == std::string::npos;
    if (ok) {
      conf_linef(f, "<Anonymous      \"%s\">", dir.c_str());
      // This is the account build_ftp_passwd adds under the same proftpd_anon setting.
      conf_line(f, "User           ftp");
      conf_line(f, "Group          nobody");
      conf_line(f, "UserAlias      anonymous ftp");
      conf_line(f, "</Anonymous>");
    } else {
      conf_refuse(f, "proftpd_anon_dir", dir);
    }
  }
  return f;
}

// One pair per share and FTP user. Mount point /mnt/disk, subdirectory media and label Films give
// anna the pair /mnt/disk/media and /tmp/proftpd/users/anna/Films.
std::vector<std::pair<std::string, std::string>> ftp_share_mounts(const std::vector<ShareUser> &users,
                                                                  const std::vector<Share> &shares) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Share &s : shares) {
    if (s.label.empty()) continue;
    for (const std::string &u : s.users)
      if (is_share_user(users, u, kShareFtp))
        out.emplace_back(share_path(s), std::string(kFtpUsers) + "/" + u + "/" + s.label);
  }
  return out;
}

namespace {

std::string ftp_hash(const std::string &password) {
  char out[64];
  // A failure is passed on as an empty string, for the builder's is_crypt_hash check to judge.
  if (zencrypt(password.c_str(), out, sizeof out) != 0) return "";
  return out;
}

// The passwd file with the SMB accounts appended (the file mkfiles just
// wrote already has its nobody account).
void append_accounts(const ConfFile &accounts) {
  // A missing file counts as empty. Without the added newline the first new account would run into
  // the last existing line.
  std::string text = read_file(kPasswd).value_or("");
  if (!text.empty() && text.back() != '\n') text += '\n';
  ConfFile f;
  f.tag = "samba3";
  f.text = text + accounts.text;
  // Two searches, since a nobody line at the very start of the file has no newline before it.
  if (text.find("\nnobody:") == std::string::npos && text.rfind("nobody:", 0) != 0)
    f.text += "nobody:*:65534:65534:nobody:/var:/bin/false\n";
  conf_write(f, kPasswd, 0644);
}

void start_smb_daemon(const char *name) {
  if (reload_daemon(name) == 0) return;
  for (int attempt = 0; attempt < 2; attempt++) {
    log_eval_va(name, "-D", "-s", kSmbConf, nullptr);
    // With -D the daemon detaches, so the process list is asked instead of the exit status. After
    // a second failure the function gives up silently.
    if (pidof(name) > 0) return;
  }
}

}  // namespace

extern "C" void start_samba3(void) {
  if (!nvram_matchi("samba3_enable", 1)) {
    if (nvram_matchi("txworkq", 1)) {
      nvram_unset("txworkq");
      nvram_async_commit();
    }
    stop_samba3();
    return;
  }
  update_timezone();
  // Set and committed only when it changes, so a repeated start causes no further commit.
  if (!nvram_matchi("txworkq", 1)) {
    nvram_seti("txworkq", 1);
    nvram_async_commit();
  }
  // This has to come before append_accounts: the passwd file is written afresh, so accounts from
  // an earlier start do not pile up.
  start_mkfiles();
  for (const char *d : {"/var/samba", "/var/run", "/var/run/samba", "/var/cache", "/var/cache/samba"})
    make_dirs(d, 0700);
  const std::vector<ShareUser> users = getsamba3users();
  // In advanced mode the stored text is the whole smb.conf, and neither the accounts nor the
  // password file is written here.
  if (nvram_matchi("samba3_advanced", 1)) {
    write_nvram(kSmbConf, "samba3_conf");
  } else {
    append_accounts(build_smb_accounts(users));
    // The password file is written by us, so no password is ever on a
    // command line; only its owner reads it.
    conf_write(build_smbpasswd(users), kSmbPasswd, 0600);
    conf_write(build_smb_conf(users, getsamba3shares()), kSmbConf, 0644);
  }
  set_mode("/jffs", 0777);
  start_smb_daemon("smbd");
  start_smb_daemon("nmbd");
}

extern "C" void start_ftpsrv(void) {
  if (!nvram_matchi("proftpd_enable", 1)) {
    stop_ftpsrv();
    return;
  }
  for (const char *d : {"/tmp/proftpd", "/tmp/proftpd/etc", "/tmp/proftpd/var"}) make_dirs(d, 0700);
  const std::vector<ShareUser> users = getsamba3users();
  const std::vector<Share> shares = getsamba3shares();
  // Users without any share get a directory too, as their login is rooted in it.
  for (const ShareUser &u : users)
    if (u.type & kShareFtp) make_dirs(std::string(kFtpUsers) + "/" + u.name, 0755);
  // The user file holds password hashes and the configuration a RADIUS
  // key: neither is for other users to read.
  conf_write(build_ftp_passwd(users, ftp_hash), kFtpPasswd, 0660);
  for (const auto &[source, target] : ftp_share_mounts(users, shares)) {
    // A bind mount needs an existing target. It brings the share inside the user's root directory,
    // where a symbolic link to the outside would not resolve.
    make_dirs(target, 0755);
    host_mount(source.c_str(), target.c_str(), "none", MS_BIND, nullptr);
  }
  conf_write(build_proftpd_conf(users, shares), kFtpConf, 0600);
  if (reload_daemon("proftpd") != 0) {
    if (eval_va("proftpd", nullptr) == 0)
      ost_loginfo("proftpd", "server successfully started");
    else
      ost_loginfo("proftpd", "server could not be started");
  }
  // Reached after a reload, a fresh start and a failed start alike.
  nvram_set("usb_reason", "proftp_start");
  start_run_rc_usb();
}
