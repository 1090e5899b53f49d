#pragma once
// SITE/qx/newest, written so that no client ever reads half of it.
#include <filesystem>

#include "framework/text.h"

namespace publish {

// Writes `version` under a temporary name in `qx`, through to the disk,
// then moves it over qx/newest in one step and makes the move durable.
// Throws PublishFileError; the temporary file is gone then and qx/newest is
// as it was.
void WriteNewest(const std::filesystem::path& qx, const String& version);

}  // namespace publish
