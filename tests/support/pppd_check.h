// Debian's pppd as the judge of a generated option file.
#pragma once

#include <string>

namespace testsupport {

// True when Debian's pppd is installed.
bool have_pppd();
// What Debian's pppd (dryrun, /dev/null as the device) says about the
// options of a file; "" when it takes them all. Removed first, as only the
// router's pppd and its plug-in know them: the plugin line and the
// plug-in's own options (the "nic-" line and the line of rp_pppoe_* and
// host-uniq options), the MPPC switches "mppc"/"nomppc" and the MPPE switch with flags,
// "mppe required,stateless" (Debian's pppd spells it "require-mppe").
std::string pppd_complaints(const std::string &options);

}  // namespace testsupport
