#pragma once
// update-publish newest: qx/newest pointed at a version already on the site,
// to withdraw a bad release without building a new one.
#include <ostream>
#include <vector>

#include "framework/text.h"

namespace publish {

// newest --version V --site DIR [--public-key PEM]: 0 when qx/newest names
// V, 1 when refused (V not on the site, or its files do not pass verify's
// checks), 2 for wrong arguments.
int RunNewest(const std::vector<String>& args, std::ostream& out, std::ostream& err);

}  // namespace publish
