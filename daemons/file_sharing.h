// File sharing of the mounted storage: the SMB server (smbd, nmbd) and the
// FTP server (proftpd). Pure builders of their files from the users and
// shares (platform/sharetools.h) and the settings; the starts apply them.
#pragma once

#include <string>
#include <vector>

#include "platform/conf_file.h"
#include "platform/sharetools.h"

// /tmp/smb.conf: the global section, then one section per share with a
// label that is public or has an allowed SMB user.
ConfFile build_smb_conf(const std::vector<ShareUser> &users, const std::vector<Share> &shares);
// /var/samba/smbpasswd: one line per SMB user with its NT hash (uids from
// 1000 in list order); the guest account "nobody" when
// `samba3_guest_passwd` is set.
ConfFile build_smbpasswd(const std::vector<ShareUser> &users);
// The account lines the SMB users get in the passwd file.
ConfFile build_smb_accounts(const std::vector<ShareUser> &users);
// /tmp/proftpd/etc/passwd: the FTP users with MD5-crypt hashes (from hash,
// called once per user), and the anonymous account with `proftpd_anon`.
ConfFile build_ftp_passwd(const std::vector<ShareUser> &users,
                          std::string (*hash)(const std::string &password));
// /tmp/proftpd/etc/proftpd.conf.
ConfFile build_proftpd_conf(const std::vector<ShareUser> &users, const std::vector<Share> &shares);
// The bind mounts the FTP start makes: (source, target) per FTP user and
// share.
std::vector<std::pair<std::string, std::string>> ftp_share_mounts(const std::vector<ShareUser> &users,
                                                                  const std::vector<Share> &shares);
// A share's directory: the mount point, then "/" and the subdirectory
// when there is one.
std::string share_path(const Share &s);
// SIGHUP to a running daemon of that name ("config reloaded" logged under
// it): 0; -1 when none runs.
int reload_daemon(const char *name);
