// Runs the download stage and the commit of one update in the current
// directory, as update.exe does them between "Lade neue Version" and
// "Starte Quorbix!", without the pauses and dialogs, and prints the wall time
// they took in milliseconds.
//
//   qx_differential_bench whole|differential FOLDER-URL VERSION [CA-FILE]
//
// FOLDER-URL is the update location's folder ("http://127.0.0.1:8080/qx/");
// CA-FILE a PEM file of CA certificates trusted besides the system's.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "differential/download_stage_differential.h"
#include "download/whole_download.h"
#include "framework/sysutils.h"
#include "install/update_archive.h"
#include "server/update_server.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s whole|differential FOLDER-URL VERSION [CA-FILE]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const TUpdateLocation location = UpdateLocationAt(Utf8ToString(argv[2]));
  const String version = Utf8ToString(argv[3]);
  TIdHTTP http;
  if (argc > 4) http.ExtraRootCertificates = Utf8ToString(argv[4]);
  TAbUnZipper unzipper;
  const String directory = GetCurrentDir();
  const auto start = std::chrono::steady_clock::now();
  try {
    std::unique_ptr<archive::StagedUpdate> staged =
        mode == "whole" ? DownloadWholeAndStage(http, version, unzipper, directory, location)
                        : differential::DownloadAndStageChanged(http, version, unzipper, directory, location);
    unzipper.CloseArchive();
    CommitUpdate(*staged);
    RemoveUpdateArchive();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "update failed: %s\n", failure.what());
    return 1;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("%lld\n", static_cast<long long>(took.count()));
  return 0;
}
