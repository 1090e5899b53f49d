#pragma once
// The strings of a version resource (VS_VERSIONINFO): the values of its
// first StringFileInfo table, such as "InternalName" and "ProductName".
#include <map>
#include <string>
#include <string_view>

namespace updater_image {

// Key to value, both as UTF-8. Throws ImageError when the resource's blocks
// do not nest within their lengths.
std::map<std::string, std::string> VersionStrings(std::string_view resource);

}  // namespace updater_image
