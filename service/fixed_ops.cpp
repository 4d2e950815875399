// Operations that the service table fixes itself: restarts that are the
// entry's own start, the dnsmasq restart, and mains that run another
// service's operation.
#include "service/ops.h"

extern "C" {

void restart_chilli(void) { start_chilli(); }
void restart_freeradius(void) { start_freeradius(); }
void restart_ftpsrv(void) { start_ftpsrv(); }
void restart_radvd(void) { start_radvd(); }
void restart_samba3(void) { start_samba3(); }
void restart_snmp(void) { start_snmp(); }

void restart_dnsmasq(void) {
  stop_dnsmasq();
  start_dnsmasq();
}

int restart_dns_main(int, char **) {
  restart_dnsmasq();
  return 0;
}

int setpasswd_main(int, char **) {
  start_mkfiles();
  return 0;
}

}  // extern "C"
