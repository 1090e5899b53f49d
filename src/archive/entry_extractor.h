#pragma once
// Unpacking one entry of the update archive into its target file, in two
// steps: decoding into a temporary file beside the target, and later moving
// that file over the target.
#include <memory>

#include "archive/codecs/decoder.h"
#include "archive/codecs/decoder_memory.h"
#include "archive/file_ops.h"
#include "archive/sha256.h"
#include "archive/zip_entry.h"
#include "framework/text.h"

namespace archive {

// Decodes `entry` into a temporary file in `directory`, checks its size and
// CRC-32, gives it the entry's last-write time, flushes it to the disk and
// closes it; the target `targetName` is not touched. An existing target that
// may not be replaced (see TargetLock) fails the entry before any work. An
// entry that fails at any point (encrypted, damaged local header, unknown
// method, a refused target, damaged data, a CRC mismatch, a full disk)
// leaves no temporary file behind; nullptr then. Never throws. The LZMA
// window or PPMd model comes from `memory`, which the entries of one
// archive share.
std::unique_ptr<TemporaryFile> DecodeEntry(const ArchiveFile& archive, const ZipEntry& entry,
                                           const String& directory, const String& targetName,
                                           codecs::DecoderMemoryPool& memory);

// Decodes the data of `entry`, whose method `decoder` is, into `temporary`,
// checks its size and CRC-32, gives it the entry's last-write time, flushes
// it to the disk and closes it; returns the SHA-256 of the bytes written.
// Throws on damaged data (a CRC or size mismatch included) and when the file
// cannot be written or flushed.
Sha256Digest DecodeInto(const ArchiveFile& archive, const ZipEntry& entry, codecs::Decoder& decoder,
                        TemporaryFile& temporary, codecs::DecoderMemoryPool& memory);

// Moves the decoded entry over `target`, when the target may still be
// replaced, and gives it the entry's attributes (failing to set them is no
// failure). false when the entry fails here: the target stays as it was, and
// the temporary file goes with `decoded`. Never throws.
bool PlaceEntry(TemporaryFile& decoded, const ZipEntry& entry, const String& target);

}  // namespace archive
