// Build-time facts shown to the user: the revision number and the date.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

// The revision of the source the firmware was built from; a firmware build
// passes it as -DROUTER_REVISION="1234".
#ifndef ROUTER_REVISION
#define ROUTER_REVISION "0"
#endif

inline const char *build_revision() { return ROUTER_REVISION; }

// The firmware's maker, as named to outside services (the dynamic-DNS
// client's user agent) and in certificate subjects, and its contact address
// (a firmware build passes its own as -DROUTER_MAKER_CONTACT="...").
#ifndef ROUTER_MAKER_CONTACT
#define ROUTER_MAKER_CONTACT "support@velmora.example"
#endif
inline constexpr const char *kMakerName = "Velmora";
inline constexpr const char *kMakerContact = ROUTER_MAKER_CONTACT;

// __DATE__ is "Mmm dd yyyy" with the day padded by a blank.
inline bool build_date_parts(int &month, int &day, int &year) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char *d = __DATE__;
  const char *m = strstr(months, std::string(d, 3).c_str());
  if (!m || sscanf(d + 3, "%d %d", &day, &year) != 2) return false;
  month = static_cast<int>((m - months) / 3) + 1;
  return true;
}

// "Dec 30 2024".
inline std::string build_date_long() {
  int m, d, y;
  if (!build_date_parts(m, d, y)) return __DATE__;
  char buf[40];
  snprintf(buf, sizeof buf, "%.3s %d %d", __DATE__, d, y);
  return buf;
}

// "12/30/24".
inline std::string build_date_short() {
  int m, d, y;
  if (!build_date_parts(m, d, y)) return __DATE__;
  char buf[40];
  snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
  return buf;
}
