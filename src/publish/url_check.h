#pragma once
// update-publish verify --url: the live site, fetched as update.exe fetches
// it, through the updater's own HTTP client.
#include <ostream>
#include <vector>

#include "framework/text.h"

namespace publish {

// verify --url URL [--ca PEM] [--public-key PEM]: 0 when the site has no
// problem, 1 when it has (each named on a "problem:" line), 2 for wrong
// arguments.
int RunVerifyUrl(const std::vector<String>& args, std::ostream& out, std::ostream& err);

}  // namespace publish
