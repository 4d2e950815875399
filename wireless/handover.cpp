// Weak default of the supplicant file's writer (see handover.h): a build
// without it writes no file. The hostapd file's writer and launcher are in
// hostapd.cpp.
#include "wireless/handover.h"

__attribute__((weak)) void write_supplicant_conf(const char *, int) {}
