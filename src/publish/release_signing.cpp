// What signing is the same for on every platform: the message, and the
// updater's own check of each signature before it is published.
#include <vector>

#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "publish/fault_words.h"
#include "signature/directory_check.h"

namespace publish {

// The zero byte marks where the version text ends; the archive then follows in 256 KiB pieces
// until Read returns 0.
void ReadSignedMessage(const String& versionText, const std::filesystem::path& archive, const MessageSink& take) {
  const std::string version = StringToUtf8(versionText);
  take(reinterpret_cast<const uint8_t*>(version.data()), version.size());
  const uint8_t separator = 0;
  take(&separator, 1);
  InputFile input(archive);
  std::vector<uint8_t> buffer(256 * 1024);
  for (size_t got; (got = input.Read(buffer.data(), buffer.size())) > 0;) take(buffer.data(), got);
}

// The signature is put through the updater's own check against the key's public point, so one the
// updater would refuse is never returned; a refusal is rethrown with the key's name.
std::string ReleaseSigner::SignArchive(const String& versionText, const std::filesystem::path& archive) const {
  const std::string der = Sign([&](const MessageSink& take) { ReadSignedMessage(versionText, archive, take); });
  try {
    CheckAsUpdaterDoes(der, versionText, archive, point_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("the signature made with " + name_ + " does not pass: " + e.what());
  }
  return der;
}

}  // namespace publish

namespace publish {

std::string ReleaseSigner::SignDirectory(const String& versionText, const std::string& centralDirectory) const {
  // The message is the prefix from DirectoryMessagePrefix followed by the central directory's
  // bytes as given.
  const std::string der = Sign([&](const MessageSink& take) {
    const std::string prefix = signature::DirectoryMessagePrefix(versionText);
    take(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
    take(reinterpret_cast<const uint8_t*>(centralDirectory.data()), centralDirectory.size());
  });
  const signature::Fault fault = signature::CheckDirectory(der, versionText, centralDirectory, point_);
  // Any fault other than kNone throws, with the fault put into words.
  if (fault != signature::Fault::kNone) {
    throw std::runtime_error("the directory signature made with " + name_ +
                             " does not pass: the updater's check refuses it: " + SignatureFaultWords(fault));
  }
  return der;
}

}  // namespace publish
