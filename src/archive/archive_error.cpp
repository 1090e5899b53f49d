/*
 * Gives each fault kind its enumerator name as the what() text. The trailing "?" covers a Fault
 * value outside the listed cases, such as one cast from an integer.
 */
#include "archive/archive_error.h"

namespace archive {

const char* ArchiveError::what() const noexcept {
  switch (fault_) {
    case Fault::kFileNotFound: return "kFileNotFound";
    case Fault::kReadError: return "kReadError";
    case Fault::kEmptyArchive: return "kEmptyArchive";
    case Fault::kNoZipArchive: return "kNoZipArchive";
    case Fault::kMultiVolume: return "kMultiVolume";
    case Fault::kBadCentralDirectory: return "kBadCentralDirectory";
    case Fault::kNotEnoughSpace: return "kNotEnoughSpace";
  }
  return "?";
}

}  // namespace archive
