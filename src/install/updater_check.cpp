/*
 * Accepts a file as an updater only if it reads whole within kUpdaterImageLimit and
 * ReadUpdaterImage parses it without throwing ImageError; any other failure of the parse
 * propagates.
 */
#include "install/updater_check.h"

#include <optional>
#include <string>

#include "archive/file_ops.h"
#include "updater_image/image_error.h"
#include "updater_image/updater_image.h"

bool IsUpdaterOfOurs(const String& path) {
  const std::optional<std::string> bytes = archive::ReadSmallFile(path, updater_image::kUpdaterImageLimit);
  if (!bytes) return false;
  try {
    updater_image::ReadUpdaterImage(*bytes);
    return true;
  } catch (const updater_image::ImageError&) {
    return false;
  }
}
