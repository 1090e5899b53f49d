#pragma once
// The update.exe a release or an archive ships: whether it is an updater of
// ours, and what it is built for.
#include <filesystem>
#include <optional>
#include <string>

#include "archive/codecs/decoder_memory.h"
#include "updater_image/updater_image.h"

namespace archive {
class ZipArchive;
}

namespace publish {

struct ShippedUpdater {
  std::string entryName;                               // as the archive or the release names it
  std::optional<updater_image::UpdateTarget> target;   // set when it is an updater of ours
  std::string why;                                     // else why not
};

// The updater file `path` of a release folder.
ShippedUpdater ReleaseUpdater(const std::filesystem::path& path, const std::string& name);

// The entry of an open archive that the updater writes as its own file (of
// two, the later, which is the one written), decoded with the updater's own
// decoders; nullopt when the archive ships none.
std::optional<ShippedUpdater> ArchiveUpdater(const archive::ZipArchive& unzipper, codecs::DecoderMemoryPool& memory);

// "https://host/qx/, key SHA-256 <hex>", or "..., unsigned".
std::string TargetWords(const updater_image::UpdateTarget& target);

// What a client does with an update.exe that is no updater of ours.
inline constexpr char kPassedOver[] =
    "the updater passes it over and installations keep their update.exe; ship only an update.exe built from "
    "this project (its version resource names InternalName \"update\", ProductName \"Quorbix! Update\")";

}  // namespace publish
