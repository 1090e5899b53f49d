/*
 * Turns a SiteEntryKind into words that finish a sentence such as "qx/newest is a FIFO".
 */
#include "publish/site_file.h"

namespace publish {

std::string SiteEntryKindWords(SiteEntryKind kind) {
  switch (kind) {
    case SiteEntryKind::kMissing: return "missing";
    case SiteEntryKind::kFile: return "";
    case SiteEntryKind::kFolder: return "a folder";
    case SiteEntryKind::kLink: return "a symbolic link";
    case SiteEntryKind::kFifo: return "a FIFO";
    case SiteEntryKind::kDevice: return "a device";
    case SiteEntryKind::kOther: return "no regular file";
  }
  // Reached only by a value outside the listed enumerators.
  return "no regular file";
}

}  // namespace publish
