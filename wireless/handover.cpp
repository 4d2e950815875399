// Weak defaults of the daemon hand-over calls (see handover.h).
#include "wireless/handover.h"

__attribute__((weak)) void write_hostap_conf(const char *, int, int) {}
__attribute__((weak)) void run_hostapd(const char *, const char *) {}
__attribute__((weak)) void write_supplicant_conf(const char *, int) {}
