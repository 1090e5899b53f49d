#pragma once
// update-publish verify and list: the site as clients meet it, read only.
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "framework/text.h"

namespace publish {

// verify --site DIR [--public-key PEM]: 0 when the site has no problem, 1
// when it has (each named), 2 for wrong arguments.
int RunVerify(const std::vector<String>& args, std::ostream& out, std::ostream& err);

// list --site DIR: every version folder with its archive. 0, or 1 when the
// site cannot be read or holds a link, FIFO or device where a file or folder
// belongs (each named), 2 for wrong arguments.
int RunList(const std::vector<String>& args, std::ostream& out, std::ostream& err);

// The checks verify makes of the newest version, made of `version` in the
// site folder `site`, printed to `out`. The number of problems found.
int VerifySiteVersion(const std::filesystem::path& site, const String& version,
                      const std::optional<std::filesystem::path>& publicKey, std::ostream& out);

}  // namespace publish
