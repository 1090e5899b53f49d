#pragma once
// The vendor's signatures of a release, made with the vendor's ECDSA P-256
// private key: update.zip.sig beside the archive, over the message the
// updater checks (the version text, one zero byte, the archive's bytes), and
// the directory signature in the archive's comment, over the version text and
// the central directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "framework/text.h"
#include "signature/verifier.h"

namespace publish {

// What this build signs with: OpenSSL's libcrypto, or Windows' CNG.
const char* SigningBackend();

// A key file that holds no usable ECDSA P-256 private key; the message names
// the file and says what it holds instead.
class SigningKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes a message piece by piece.
using MessageSink = std::function<void(const uint8_t* data, size_t size)>;
// Hands a whole message to a sink.
using Message = std::function<void(const MessageSink& take)>;

// Hands the message a signature is over to `take`, piece by piece: the
// version text as the updater's request line carries it, one zero byte, the
// archive's bytes. Throws PublishFileError when the archive cannot be read.
void ReadSignedMessage(const String& versionText, const std::filesystem::path& archive, const MessageSink& take);

class ReleaseSigner {
 public:
  // Reads the private key from a PEM file as `openssl ecparam -name
  // prime256v1 -genkey` writes it (an "EC PARAMETERS" block may come first)
  // or as PKCS#8 ("PRIVATE KEY"). Throws SigningKeyError for anything else.
  static std::unique_ptr<ReleaseSigner> FromKeyFile(const std::filesystem::path& keyFile);
  virtual ~ReleaseSigner() = default;

  // The DER signature of `archive` for `versionText`, already checked with
  // the updater's own check against the key's public point. Throws
  // std::runtime_error when it cannot be made or does not pass.
  std::string SignArchive(const String& versionText, const std::filesystem::path& archive) const;

  // The DER directory signature of `centralDirectory` (its bytes as they
  // stand in the archive) for `versionText`, already checked with the
  // updater's own check. Throws std::runtime_error as SignArchive does.
  std::string SignDirectory(const String& versionText, const std::string& centralDirectory) const;

  // The key's public point, X then Y.
  const signature::PublicKey& PublicPoint() const { return point_; }

 protected:
  // `name` names the key in messages.
  ReleaseSigner(const signature::PublicKey& point, std::string name) : point_(point), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  // The platform's DER signature over the message `message` gives.
  virtual std::string Sign(const Message& message) const = 0;

 private:
  signature::PublicKey point_;
  std::string name_;
};

}  // namespace publish
