#pragma once
// What a site folder holds besides the release being published: the version
// folders below qx/, their signatures, and the leftovers of a publish that
// was killed before it could clean up.
#include <filesystem>
#include <vector>

#include "framework/text.h"

namespace publish {

// The version folders below SITE/qx, by name (unsorted).
std::vector<std::filesystem::path> VersionFolders(const std::filesystem::path& site);

// The signatures SITE/qx/*/update.zip.sig, as paths relative to the site.
std::vector<std::filesystem::path> SiteSignatures(const std::filesystem::path& site);

// Whether `name` is a temporary name a publish writes under before moving
// the file into place: update-<hex>.partial.zip[.sig] or .newest-<hex>.partial.
bool IsPartialName(const String& name);

// The files with such names in SITE/qx and its version folders.
std::vector<std::filesystem::path> LeftoverPartials(const std::filesystem::path& site);

// Whether `inner` is `outer` or lies below it, after following links.
bool LiesWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace publish
