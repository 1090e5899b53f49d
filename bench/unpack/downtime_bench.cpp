// How long Quorbix! stays down while an update is installed: stages update.zip
// of the current directory and holds the staged files (while the host
// application would still run), then commits it (after the sweeps), then
// removes the replaced files (after the host application has been started
// again), and prints the five times in seconds; the commit is the part the
// host application waits for. Built natively and for Windows (run under
// Wine).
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
  const auto prepared = Clock::now();
  CommitUpdate(*staged);
  const auto committed = Clock::now();
  // update.exe lets go of the staged update before it starts the host
  // application: part of the downtime still.
  staged.reset();
  const auto released = Clock::now();
  RemoveCommitLeftovers();
  const auto removed = Clock::now();
  const std::chrono::duration<double> stageTook = staging - start;
  const std::chrono::duration<double> holdTook = prepared - staging;
  const std::chrono::duration<double> commitTook = committed - prepared;
  const std::chrono::duration<double> releaseTook = released - committed;
  const std::chrono::duration<double> removeTook = removed - released;
  std::printf("stage %.3f hold %.3f commit %.3f release %.3f leftovers %.3f\n", stageTook.count(),
              holdTook.count(), commitTook.count(), releaseTook.count(), removeTook.count());
  return 0;
}
