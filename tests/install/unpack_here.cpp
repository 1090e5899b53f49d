// Unpacks update.zip of the current directory, as the installation stage
// does, and nothing else: the program the fault tests watch under strace.
#include "install/ab_unzipper.h"
#include "install/update_archive.h"

int main() {
  TAbUnZipper unzipper;
  UnpackUpdateArchive(unzipper);
  return 0;
}
