// Store internals shared with its tests and benchmarks.
#pragma once

// Closes the running store's environment and forgets cached state, so that
// the next call opens it again (after SERVICE_ROOT or NVRAM_FLASH_IMAGE
// changed, or after the runtime directory was removed to simulate a reboot).
// Texts returned earlier stay valid.
void nvram_reset_for_tests(void);
