/*
 * Replaces qx/newest by writing the version into a partial file beside it. It syncs that file and
 * moves it over the old one, then syncs the folder.
 */
#include "publish/newest_file.h"

#include <system_error>

#include "publish/release_files.h"
#include "publish/site_changes.h"

namespace publish {

namespace fs = std::filesystem;

void WriteNewest(const fs::path& qx, const String& version) {
  const fs::path partial = PartialNameBeside(qx / "newest");
  try {
    const std::string bytes = StringToUtf8(version);
    OutputFile out(partial);
    out.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    out.SyncAndClose();
    MoveIntoPlace(partial, qx / "newest");
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
  // Runs after the move, to make the rename itself durable.
  SyncDirectory(qx);
}

}  // namespace publish
