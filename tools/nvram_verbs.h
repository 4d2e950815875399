// The nvram command's verbs beyond get, set, unset, show and commit:
//   show PREFIX, show [PREFIX] --json, changes, revert,
//   setfile KEY FILE, getfile KEY FILE (FILE "-": standard input/output).
#pragma once

#include "platform/nvram_image.h"

constexpr int kNvramNotMine = -1000;
// The exit status, or kNvramNotMine when the words are none of these verbs.
int nvram_extra_verbs(int argc, char **argv);

// Every setting of the running store, sorted by key. False when the store
// cannot be read.
bool nvram_running_pairs(NvramPairs *out);
// The settings of the flash image: 1 read, 0 no image, -1 unreadable or
// damaged (the reason in *why).
int nvram_flash_pairs(NvramPairs *out, std::string *why);
