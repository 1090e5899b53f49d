#pragma once
// The checks of a site as a client meets it, one resource at a time, each
// printed as a line and every problem as a "problem:" line: shared by verify
// of a site folder, verify of a live site by its URL, and newest.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "framework/text.h"
#include "signature/verifier.h"

namespace archive {
class ZipArchive;
}

namespace publish {

// What the updater takes from the update host at most.
constexpr size_t kMaxVersionText = 4096;
constexpr size_t kMaxSignature = 1024;

class SiteVerification {
 public:
  explicit SiteVerification(std::ostream& out) : out_(out) {}

  void Line(const std::string& what, const std::string& text);
  void Problem(const std::string& text);
  int Problems() const { return problems_; }

  // The version text of qx/newest as the updater reads it; nullopt, with
  // the problem named, when clients cannot use it.
  std::optional<String> VersionText(const String& text);

  // The archive the clients of `version` get, a file known to be regular:
  // opens, names, room, and every entry decoded and its CRC-32 checked.
  void Archive(const String& version, const std::filesystem::path& archive);

  // The vendor's public key; nullopt, with the problem named, when the file
  // holds none.
  std::optional<signature::PublicKey> Key(const std::filesystem::path& keyFile);

  // The signature's bytes checked against `key` over the version text and
  // the archive.
  void SignatureBytes(const String& version, const std::string& der, const std::filesystem::path& archive,
                      const signature::PublicKey& key);

  // Ends the report: 0 without problems, else 1.
  int Finish();

 private:
  std::ostream& out_;
  int problems_ = 0;
};

std::string Quoted(const String& s);

// The methods of an open archive's entries, as "deflate" or "stored+deflate".
std::string Methods(const archive::ZipArchive& unzipper);

}  // namespace publish
