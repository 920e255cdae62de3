// version.h - what gauge-host --version prints: its own version (from the project's tags,
// cmake/version.cmake) and the versions of the libraries it was built with, each as its
// header gave it, with the running library's own where that differs.
#ifndef QEL_HOST_CLI_VERSION_H
#define QEL_HOST_CLI_VERSION_H

#include <string>

namespace qel::host::cli {

std::string host_version();   // "0.1.0+262.g40bb4565f872"
std::string version_date();   // the commit's date, "2026-12-21" ("" without git history)
std::string version_text();   // the whole --version text, one library a line

}  // namespace qel::host::cli

#endif
