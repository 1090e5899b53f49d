/*
 * Unpacks matching entries into the current directory; does nothing without an open archive or a
 * readable directory.
 */
#include "install/ab_unzipper.h"

#include "framework/sysutils.h"

void TAbUnZipper::ExtractFiles(const String& mask) {
  if (!archive_.File()) return;
  String directory;
  try {
    directory = GetCurrentDir();
  } catch (...) {
    return;  // only the opening reports failures
  }
  archive_.ExtractInto(mask, directory);
}
