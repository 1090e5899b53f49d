#pragma once
// The journal of a commit: which target goes to which backup name and which
// staged file takes its place, written before the first move.
#include <optional>
#include <string>
#include <vector>

#include "framework/text.h"

namespace archive {

struct JournalRecord {
  String target;      // the bare names, all in the installation folder
  String backup;
  String staged;
  bool hadTarget = false;  // a file stood at the target when the journal was written
};

// The journal's bytes: a header, the records' fields each ended by a zero
// byte (no file name holds one), and an end mark, so that a journal cut
// short is told from a whole one.
std::string EncodeJournal(const std::vector<JournalRecord>& records);

// The records of a whole journal; nullopt for anything else.
std::optional<std::vector<JournalRecord>> DecodeJournal(const std::string& bytes);

}  // namespace archive
