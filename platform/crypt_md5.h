// Password hashes in the MD5-crypt form ("$1$SALT$HASH", 34 characters with
// an 8-character salt) that the login programs, telnetd and sshd compare,
// made here so that the firmware needs no crypt library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The MD5 digest of data (16 bytes).
void md5_digest(std::string_view data, uint8_t out[16]);
// The MD5-crypt text of key with salt (at most 8 characters are used, up
// to the first '$'; a leading "$1$" is skipped).
std::string md5_crypt(std::string_view key, std::string_view salt);
// Hashes passwd with a fresh random salt into out (size bytes, 35 at least:
// the hash and its NUL). 0 on success, -1 when out is too small or no
// random bytes could be had (out is then "").
int zencrypt(const char *passwd, char *out, size_t size);
