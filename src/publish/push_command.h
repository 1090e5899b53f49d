#pragma once
// update-publish push: copies a site from the local folder update-publish
// wrote to where clients fetch it, in the one order that never shows a client
// a version it cannot fetch.
#include <ostream>
#include <vector>

#include "framework/text.h"

namespace publish {

// push --site DIR --to DEST [--dry-run]: 0 pushed (or nothing to do), 1
// refused or failed (what the destination holds is said), 2 wrong arguments.
int RunPush(const std::vector<String>& args, std::ostream& out, std::ostream& err);

}  // namespace publish
