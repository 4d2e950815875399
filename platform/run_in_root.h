// Runs one of our own programs in another sandbox root, for real in either
// mode: it is how the operator's dry run computes what an operation would
// do, never an effect on the router (the program it runs only records).
#pragma once

#include <string>
#include <vector>

// Runs argv (argv[0] an absolute path; the base name of argv0_name is
// given as its argv[0]) with SERVICE_ROOT=root and SERVICE_DEBUG removed,
// standard input from /dev/null and standard output and error appended to
// outfile. Killed (its process group) after timeout_s seconds: 124. The
// exit status, 128 + signal when it was killed, -1 when it could not run.
int run_in_root(const std::string &root, const std::string &path,
                const std::vector<std::string> &argv, const std::string &outfile, int timeout_s);
