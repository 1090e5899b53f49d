#pragma once
// Test support for the update archive: a fresh current directory per test,
// the archives that make_archives.py built, and small file helpers.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "archive/archive_error.h"
#include "archive/commit.h"
#include "archive/staging.h"
#include "scratch.h"

namespace fs = std::filesystem;

// The directory that environment `variable` names, as a Unix path under
// Wine's drive Z: in the Windows build; empty when it is not set.
fs::path DirectoryFromEnvironment(const char* variable);

// The directory of the archives made for this test run (QX_ARCHIVES).
fs::path ArchivesDir();

std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);

// A file name as UTF-8, and back.
std::string Utf8Name(const fs::path& path);
fs::path Utf8Path(const std::string& name);

// Names of everything in `dir`, each with a trailing "/" when a directory.
std::set<std::string> ListDirectory(const fs::path& dir);

// Copies every file of `from` into `to`.
void CopyFiles(const fs::path& from, const fs::path& to);

// The fault of the `Error` that `run` raises (archive::ArchiveError,
// StagingError, CommitError); nullopt when it raises none (another exception
// passes through).
template <class Error, class Run>
auto FaultOf(Run run) -> std::optional<decltype(std::declval<const Error&>().fault())> {
  try {
    run();
  } catch (const Error& e) {
    return e.fault();
  }
  return std::nullopt;
}

using testsupport::MakeRemovable;

// Each test runs in a new, empty current directory, removed afterwards.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const fs::path& Dir() const { return scratch_->Path(); }

 private:
  fs::path previous_;
  std::optional<testsupport::ScratchDirectory> scratch_;
};
