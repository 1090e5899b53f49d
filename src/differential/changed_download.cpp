#include "differential/changed_download.h"

#include <memory>
#include <optional>

#include "archive/archive_error.h"
#include "archive/file_ops.h"
#include "archive/zip_archive.h"
#include "differential/changed_entries.h"
#include "differential/directory_start.h"
#include "differential/range_plan.h"
#include "framework/sysutils.h"
#include "server/archive_signature.h"

namespace differential {

namespace {

// A 206 of the pinned archive, or what else came instead.
Arrival Checked(const TIdHTTPRangeAnswer& answer, const RangeTransfer& transfer) {
  if (!answer.Partial) return Arrival::kWholeArchive;
  // A part of another archive than the one pinned (a cache that answers If-Range wrongly).
  if (answer.Validator != transfer.Validator()) return Arrival::kNothingUsable;
  return Arrival::kChangedEntries;
}

// Fetches what lies below the tail up to the central directory's first
// header; kChangedEntries once it is all there. `have`: the first byte of
// what is there, from it to the end.
Arrival FetchDirectory(RangeTransfer& transfer, const String& path, uint64_t length, uint64_t& have, TStream& archive) {
  // The end record, the Zip64 records and the directory: at most three steps down.
  for (int step = 0; step < 3; ++step) {
    std::optional<uint64_t> start;
    {
      const std::unique_ptr<archive::ArchiveFile> file = archive::ArchiveFile::Open(path);
      start = DirectoryStart(*file, length, have, path);
    }
    if (!start) return Arrival::kNothingUsable;
    if (*start >= have) return Arrival::kChangedEntries;
    if (!WorthRanges({ByteRange{*start, length - 1}}, length)) return Arrival::kNothingUsable;
    const Arrival arrival = Checked(transfer.Range(ByteRange{*start, have - 1}, archive), transfer);
    if (arrival != Arrival::kChangedEntries) return arrival;
    have = *start;
  }
  return Arrival::kNothingUsable;
}

}  // namespace

Arrival FetchChangedEntries(RangeTransfer& transfer, const String& versionText, const String& path,
                            const String& directory, TStream& archive, std::vector<size_t>& changed) {
  try {
    const TIdHTTPRangeAnswer tail = transfer.Tail(kTailBytes, archive);
    if (!tail.Partial) return Arrival::kWholeArchive;
    // Without a strong validator no later range can be bound to this archive.
    if (!tail.CompleteLength || tail.Validator.empty()) return Arrival::kNothingUsable;
    const uint64_t length = *tail.CompleteLength;
    // The length a whole download would have announced: one that does not
    // fit on the disk above its floor goes the full download's way, which
    // refuses it before its first byte.
    const std::optional<uint64_t> free = archive.DiskFree();
    if (free && (*free < TIdHTTP::kMinDiskFree || length > *free - TIdHTTP::kMinDiskFree)) {
      return Arrival::kNothingUsable;
    }
    archive.SetSize(length);
    transfer.Pin(tail.Validator, length);

    uint64_t have = tail.First;
    const Arrival directoryArrival = FetchDirectory(transfer, path, length, have, archive);
    if (directoryArrival != Arrival::kChangedEntries) return directoryArrival;

    std::vector<ByteRange> ranges;
    {
      archive::ZipArchive zip;
      zip.Open(path);
      // Before any entry is fetched: only a directory the vendor signed
      // for this version tells which files to keep.
      const DirectorySignature signature = CheckUpdateDirectorySignature(versionText, zip);
      if (signature == DirectorySignature::kMissing || signature == DirectorySignature::kInvalid) {
        return Arrival::kNothingUsable;
      }
      const std::optional<std::vector<bool>> marks = ChangedEntries(zip, directory);
      if (!marks) return Arrival::kNothingUsable;
      std::vector<uint64_t> offsets;
      offsets.reserve(static_cast<size_t>(zip.Count()));
      changed.clear();
      for (int i = 0; i < zip.Count(); ++i) {
        offsets.push_back(zip.Items(i).localHeaderOffset);
        if ((*marks)[static_cast<size_t>(i)]) changed.push_back(static_cast<size_t>(i));
      }
      ranges = ChangedRanges(offsets, *marks, zip.CentralDirectoryOffset());
      if (!WorthRanges(ranges, length)) return Arrival::kNothingUsable;
    }
    for (ByteRange range : ranges) {
      // What the tail brought already is not asked for again.
      if (range.first >= have) continue;
      if (range.last >= have) range.last = have - 1;
      const Arrival arrival = Checked(transfer.Range(range, archive), transfer);
      if (arrival != Arrival::kChangedEntries) return arrival;
    }
    return Arrival::kChangedEntries;
  } catch (const EIdHTTPRangeError&) {
    return Arrival::kNothingUsable;
  } catch (const archive::ArchiveError&) {
    // The tail and directory read as no archive this reader takes.
    return Arrival::kNothingUsable;
  }
}

}  // namespace differential
