// The boot-failure guard: check_bootfails counts each boot that begins, and
// reset_bootfails (the last step of init_start) marks it completed. Five
// boots in a row that never completed reset the store to factory defaults
// and reboot; a store still failing after that reset is left alone.
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr int kResetAfter = 5;
constexpr int kGaveUp = kResetAfter + 1;  // a reset was done

// Empties the store (keeping the LAN address when asked), keeps the radios
// off unless asked otherwise, commits and has init reboot the board.
void reset_and_reboot(void) {
  ost_loginfo("init", "boot failed %d times, do reset and reboot", kResetAfter);
  const char *lan_keys[] = {"lan_ipaddr", "lan_netmask", "lan_gateway"};
  std::string lan[3];
  for (int i = 0; i < 3; ++i) lan[i] = std::string(nvram_safe_get(lan_keys[i])).substr(0, 31);
  int open_radios = nvram_geti("boot_fail_open");
  int keep_ip = nvram_geti("boot_fail_keepip");

  nvram_clear();
  nvram_seti("boot_last_fail", kGaveUp);
  nvram_seti("boot_fails", kGaveUp);
  if (!open_radios) {
    for (int i = 0; i < 4; ++i) nvram_nset("disabled", "wlan%d_net_mode", i);
    for (int i = 0; i < 4; ++i) nvram_nset("disabled", "wl%d_net_mode", i);
  }
  if (keep_ip)
    for (int i = 0; i < 3; ++i) nvram_set(lan_keys[i], lan[i].c_str());
  nvram_commit();
  host_signal_init(SIGTERM, 20);
}

}  // namespace

extern "C" void start_check_bootfails(void) {
  int fails = nvram_geti("boot_fails");
  if (nvram_match("no_bootfails", "1")) return;
  if (fails == 0) {
    ost_loginfo("init", "no previous bootfails detected! (all ok)");
    nvram_seti("boot_fails", 1);
    nvram_async_commit();
    return;
  }
  if (fails > kResetAfter) {
    ost_loginfo("init", "boot still failed after reset. hopeless. do not alter count anymore");
    return;
  }
  if (fails < kResetAfter) {
    ost_loginfo("init", "boot failed %d times, will reset after %d attempts", fails, kResetAfter);
    ++fails;
    if (fails < kResetAfter) {
      nvram_seti("boot_last_fail", fails);
      nvram_seti("boot_fails", fails);
      nvram_async_commit();
      return;
    }
  }
  reset_and_reboot();
}
