#pragma once
// update-publish: checks a release folder against what the updater will do
// with it, writes its update archive, reads it back as the updater does, and
// publishes it on the update host's site so that clients never see half a
// release. Its texts are for the vendor, in English.
#include <ostream>
#include <vector>

#include "framework/text.h"

namespace publish {

// Exit codes.
constexpr int kPublished = 0;
constexpr int kRefused = 1;  // a check failed, or publishing did; the site is as it was
constexpr int kUsageError = 2;

// `args` without the program's own name. Messages go to `out` and `err` as UTF-8.
int RunPublish(const std::vector<String>& args, std::ostream& out, std::ostream& err);

}  // namespace publish
