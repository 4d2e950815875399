// Router facts used by the input and forward chains.
#include "platform/firewall_utils.h"
#include "platform/nvram.h"

int doMultiCast(void) { return nvram_matchi("block_multicast", 0) ? 1 : 0; }
