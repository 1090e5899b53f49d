#pragma once
// update-publish verify and list: the site as clients meet it, read only.
#include <ostream>
#include <vector>

#include "framework/text.h"

namespace publish {

// verify --site DIR [--public-key PEM]: 0 when the site has no problem, 1
// when it has (each named), 2 for wrong arguments.
int RunVerify(const std::vector<String>& args, std::ostream& out, std::ostream& err);

// list --site DIR: every version folder with its archive. 0, or 1 when the
// site cannot be read, 2 for wrong arguments.
int RunList(const std::vector<String>& args, std::ostream& out, std::ostream& err);

}  // namespace publish
