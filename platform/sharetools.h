// The file-sharing users and shares, defined once in the settings and read
// by the SMB and FTP starts (and the storage hotplug).
//
// `samba3_users`: one user a line, "NAME>TYPE>PASSWORD": TYPE holds the
// bits 1 (SMB user) and 2 (FTP user); the password is the rest of the line.
// `samba3_shares`: one share a line,
// "MOUNTPOINT>SUBDIR>LABEL>ACCESS>PUBLIC>USER,USER,...": ACCESS "ro" or
// "rw", PUBLIC 1 lets guests in.
//
// Every name is checked here once: a user name is 1 to 63 letters, digits,
// '.', '_' and '-' (not starting with '-' or '.'), so it can stand in an
// account file and a path; a label is 1 to 63 characters without a control
// character, '/', '\\', '"', '[' or ']' and is not "." or ".."; a mount
// point is an absolute path and the subdirectory a relative one (a leading
// '/' is dropped), neither with a ".." component, a '"' or a control
// character. A line that fails is left out with a log line under "shares".
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr int kShareSmb = 1, kShareFtp = 2;

struct ShareUser {
  std::string name, password;
  int type = 0;
};

struct Share {
  std::string mountpoint, subdir, label, access;
  bool is_public = false;
  std::vector<std::string> users;
};

std::vector<ShareUser> getsamba3users();
std::vector<Share> getsamba3shares();
// The parsers behind them, on a setting's text.
std::vector<ShareUser> parse_share_users(std::string_view text);
std::vector<Share> parse_shares(std::string_view text);
bool is_share_user_name(std::string_view name);
bool is_share_label(std::string_view label);
// True when users holds a user of that name with that type bit.
bool is_share_user(const std::vector<ShareUser> &users, const std::string &name, int type_bit);

// The NT password hash (MD4 of the UTF-16LE form) as 32 upper-case hex
// digits, as the smbpasswd file holds it.
std::string nt_password_hash(std::string_view password);
