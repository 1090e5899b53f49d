#pragma once
// An entry's data decoded with the updater's own decoders into nothing but a
// count, a CRC-32 and a SHA-256: every byte is checked, none is written
// anywhere.
#include <string>

#include "archive/codecs/decoder_memory.h"
#include "archive/file_ops.h"
#include "archive/sha256.h"
#include "archive/zip_entry.h"

namespace publish {

enum class EntryData {
  kGood,        // decodes to exactly its recorded size and CRC-32
  kNotDecoded,  // encrypted, a damaged local header, or a method the updater lacks
  kDamaged,     // damaged data, or a size or CRC-32 other than recorded
};

struct EntryDataCheck {
  EntryData result = EntryData::kGood;
  std::string why;  // for kDamaged: the decoder's words
  archive::Sha256Digest sha256{};  // for kGood: of the decoded data
};

EntryDataCheck CheckEntryData(const archive::ArchiveFile& archive, const archive::ZipEntry& entry,
                              codecs::DecoderMemoryPool& memory);

}  // namespace publish
