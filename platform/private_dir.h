// Private directories and the peer address of point-to-point links.
#pragma once

#include <string>

// Makes path a directory of mode `mode` owned by us: anything else in its
// place (a file or a symbolic link someone left in /tmp) is removed first,
// and the mode is set even when the directory already exists. 0 on success.
int make_private_dir(const std::string &path, int mode = 0700);
// Sets the mode of the directory path names (a link to one is followed;
// nothing is removed or made). 0 on success.
int set_dir_mode(const std::string &path, int mode);

// The peer address of a point-to-point interface (SIOCGIFDSTADDR), or "".
// In sandbox mode read from DIR/sys/class/net/<name>/dstaddr.
std::string getifdstaddr(const char *name);
