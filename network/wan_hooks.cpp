// Weak defaults for the calls start_wan makes into the parts of the WAN that
// are not built yet (dual PPPoE, mobile broadband). The part that builds one
// defines the same function and the linker takes it.
#include "network/wan.h"

#define WEAK __attribute__((weak))

WEAK void launch_pppoe_dual(int) {}
WEAK void start_wan_3g(int) {}
