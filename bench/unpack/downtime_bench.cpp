// How long Quorbix! stays down while an update is installed: stages update.zip
// of the current directory (while the host application would still run),
// checks and holds the staged files (as "Schließe Quorbix!" does), then
// commits them (after the sweeps), then removes the replaced files (after the
// host application has been started again), and prints the four times in
// seconds; the commit is the part the host application waits for.
//
//   qx_downtime_bench      (run inside the directory that holds update.zip)
#include <chrono>
#include <cstdio>

#include "archive/commit.h"
#include "framework/sysutils.h"
#include "install/ab_unzipper.h"
#include "install/update_archive.h"

int main() {
  using Clock = std::chrono::steady_clock;
  const String directory = GetCurrentDir();
  const auto start = Clock::now();
  TAbUnZipper unzipper;
  unzipper.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
  auto staged = StageUpdateArchive(unzipper, directory);
  unzipper.CloseArchive();
  const auto staging = Clock::now();
  PrepareCommit(*staged);
  const auto held = Clock::now();
  CommitUpdate(*staged);
  const auto committed = Clock::now();
  staged.reset();
  RemoveCommitLeftovers();
  const auto removed = Clock::now();
  const std::chrono::duration<double> stageTook = staging - start;
  const std::chrono::duration<double> holdTook = held - staging;
  const std::chrono::duration<double> commitTook = committed - held;
  const std::chrono::duration<double> removeTook = removed - committed;
  std::printf("stage %.3f hold %.3f commit %.3f leftovers %.3f\n", stageTook.count(), holdTook.count(),
              commitTook.count(), removeTook.count());
  return 0;
}
