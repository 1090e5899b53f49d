#pragma once
// Reading a site's own small files (qx/newest, a signature) and telling what
// a name in the site is, without following links and without waiting on a
// FIFO or device: a site is read only where it holds regular files.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace publish {

// What a name in the site is, the name itself taken (a link is a link).
enum class SiteEntryKind { kMissing, kFile, kFolder, kLink, kFifo, kDevice, kOther };

SiteEntryKind KindOfSiteEntry(const std::filesystem::path& path);

// "a symbolic link", "a FIFO", ...: the kind in a sentence; "" for a file.
std::string SiteEntryKindWords(SiteEntryKind kind);

// A site file that cannot be read as one: missing, no regular file, longer
// than the reader takes, or refused by the system.
class SiteFileError : public std::runtime_error {
 public:
  SiteFileError(SiteEntryKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  // kFile when the file is a regular one and too long or unreadable.
  SiteEntryKind Kind() const { return kind_; }

 private:
  SiteEntryKind kind_;
};

// The bytes of the regular file at `path`, at most `limit`; reads at most
// one byte more to tell a longer file. Throws SiteFileError.
std::string ReadSiteFile(const std::filesystem::path& path, size_t limit);

}  // namespace publish
