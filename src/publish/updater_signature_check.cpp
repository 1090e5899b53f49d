// The one place where publishing calls the updater's signature check.
#include <stdexcept>

#include "publish/fault_words.h"
#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "signature/archive_check.h"

namespace publish {

// The prefix is fixed, lengths included, so only the appended key bytes vary from one call to the
// next.
std::string SubjectPublicKeyInfo(const signature::PublicKey& key) {
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING 04 || X || Y }
  static const unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                          0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01,
                                          0x07, 0x03, 0x42, 0x00, 0x04};
  std::string der(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
  der.append(reinterpret_cast<const char*>(key.data()), key.size());
  return der;
}

void CheckAsUpdaterDoes(const std::string& der, const String& versionText, const std::filesystem::path& archive,
                        const signature::PublicKey& key) {
  // The fault is turned into an exception whose text words it; SiteVerification::SignatureBytes
  // catches it as a problem.
  const signature::Fault fault = signature::CheckArchive(der, versionText, PathToString(archive), key);
  if (fault != signature::Fault::kNone) {
    throw std::runtime_error("the updater's check refuses it: " + SignatureFaultWords(fault));
  }
}

}  // namespace publish
