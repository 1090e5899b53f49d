#pragma once
// A differential download: of the update archive only its tail, its central
// directory and the entries whose files differ from the installed ones come
// over the network, each at its offset in update.zip, which is as long as
// the whole archive and sparse.
#include <cstdint>
#include <vector>

#include "differential/range_transfer.h"
#include "framework/classes.h"
#include "framework/text.h"

namespace differential {

// The first request asks for this many of the archive's last bytes: the end
// record and, in a release of up to some hundred files, the whole central
// directory.
constexpr uint64_t kTailBytes = 64u << 10;

// What a differential download brought into update.zip.
enum class Arrival {
  kChangedEntries,  // the directory and the changed entries' ranges
  kWholeArchive,    // a 200: the whole archive, taken as the full download takes it
  kNothingUsable,   // ranges are not to be had: the full download follows
};

// Fetches into `archive` (update.zip at `path`, new and empty, open for
// writing, marked sparse) through `transfer`: the tail; the rest of the
// central directory when it begins below the tail; then, once the directory
// is read (and, in a program with the vendor's key, its directory signature
// holds) and compared with the files in `directory`, the ranges of the
// entries that differ, all asked with If-Range. `changed` gets the
// central-directory positions of those entries. kNothingUsable for an
// archive without recorded hashes or a valid directory signature, a range
// the host does not serve as asked (416, a Content-Range that does not fit),
// a validator that changes or is missing, or more than half the archive to
// fetch. Raises what the requests raise otherwise (a failure answer, a
// transfer that broke off beyond its resumes).
Arrival FetchChangedEntries(RangeTransfer& transfer, const String& versionText, const String& path,
                            const String& directory, TStream& archive, std::vector<size_t>& changed);

}  // namespace differential
