/*
 * Turns arbitrary bytes into text that can stand in a JSON document. json_bytes is the way in for
 * untested data: it checks the bytes with utf8_valid, then hands them to json_string, or to
 * base64_encode when they are not UTF-8. json_string does not check its input itself, so a direct
 * caller has to.
 */
#include "tools/json.h"

#include <cstdio>

bool utf8_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t n;
    unsigned cp;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms, so two-byte
    // sequences need no check of cp below.
    if (c >= 0xc2 && c <= 0xdf) n = 1, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) n = 2, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) n = 3, cp = c & 0x07;
    else return false;
    // i + n is the index of the last byte needed. For e2 82 alone, n is 2 and 0 + 2 >= 2 rejects
    // it before the loop reads past the end.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[8];
          snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string base64_encode(std::string_view s) {
  static const char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                 (static_cast<unsigned char>(s[i + 1]) << 8) | static_cast<unsigned char>(s[i + 2]);
    out += tab[v >> 18];
    out += tab[(v >> 12) & 63];
    out += tab[(v >> 6) & 63];
    out += tab[v & 63];
  }
  // One or two bytes remain, padded to four characters: "M" (0x4d) gives 19 and 16, so "TQ==".
  if (i < s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += tab[v >> 18];
    out += tab[(v >> 12) & 63];
    out += i + 1 < s.size() ? tab[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string json_bytes(std::string_view s) {
  if (utf8_valid(s)) return json_string(s);
  return "{\"base64\":\"" + base64_encode(s) + "\"}";
}
