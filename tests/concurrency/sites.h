// Where the concurrency scenes run their nodes. By default: one fresh local
// directory, and this build's heroform. HEROFORM_SITES names instead the
// views of one shared directory, separated by ";": each a directory (the
// same directory seen through a network mount, say), optionally followed by
// "|" and the command that runs heroform there, in words separated by
// spaces ("setpriv --reuid=node1 ... build/heroform", "wine64 heroform.exe").
// The runs use the sites in turn. The scenes lay out and check the files
// through HEROFORM_LOCAL_VIEW, the directory itself seen locally, or where
// that is not set through the first site, which must then be it.
// HEROFORM_UMASK (octal) is the runs' file mode mask. HEROFORM_STALE_OWNER
// ("uid:gid") makes the lock files left behind that user's, mode 0600.
// HEROFORM_UNSOUND_SHARE names a share that cannot keep the convention:
// every run there must print one line holding that text.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace testing_support {

struct Site {
  std::string dir;
  std::vector<std::string> command;  // the program and its first words
};

struct Owner {
  uid_t uid;
  gid_t gid;
};

// The sites of HEROFORM_SITES, or `fallback` run by this build's heroform.
std::vector<Site> sites_from_environment(const std::string& fallback);
int umask_from_environment();  // -1 when not set
std::optional<Owner> stale_owner_from_environment();
std::string unsound_share_from_environment();
// HEROFORM_LOCAL_VIEW, or the first site's directory.
std::string local_view(const std::vector<Site>& sites);

// A directory or file made by the test (as root) that the nodes' users
// must share: where `parent` is group-writable, the new entry gets its
// group, and a directory its mode (setgid and sticky bits included), a
// file mode 0664.
void make_dir_like(const std::string& path, const std::string& parent);
void share_like(const std::string& path, const std::string& parent);

}  // namespace testing_support
