#pragma once
// The journal of a commit: which target goes to which backup name and which
// staged file, with which bytes and attributes, takes its place; written
// before the first move.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "archive/zip_entry.h"
#include "framework/text.h"

namespace archive {

struct JournalRecord {
  String target;  // a bare name in the installation folder
  String backup;  // a backup's working path (IsJournalWorkingPath): in a bucket, or a bare name
  String staged;  // a staged file's working path, likewise
  bool hadTarget = false;  // a file stood at the target when the journal was written
  uint64_t stagedSize = 0;  // the staged file's length and SHA-256: its bytes
  Sha256Digest stagedSha256{};
  FileAttributes attributes;  // given to the target once the staged file is placed
};

// The journal's bytes: a header, the records' fields each ended by a zero
// byte (no file name holds one), and an end mark, so that a journal cut
// short is told from a whole one.
std::string EncodeJournal(const std::vector<JournalRecord>& records);

// The records of a whole journal that names only the updater's own working
// files: every backup and staged path of the form the updater gives them,
// every target a bare name that is no working name, and no name twice.
// nullopt for anything else: a journal cut short, another format, or one
// naming any other file, which no run may act on.
std::optional<std::vector<JournalRecord>> DecodeJournal(const std::string& bytes);

}  // namespace archive
