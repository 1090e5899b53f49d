#pragma once
// Why a signature check of an update archive failed.
#include <stdexcept>

namespace signature {

enum class Fault {
  kNone,               // the signature is the vendor's over this archive
  kTooLong,            // longer than any signature can be
  kMalformed,          // no strict DER signature of P-256
  kMismatch,           // not made with the vendor's key over this message
  kUnreadableArchive,  // the archive file cannot be opened or read
  kUnusableKey,        // the platform cannot take the vendor's key
  kDigestFailed,       // the platform could not hash the message
};

// A fault of the platform's cryptography, raised by the Verifier.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Fault fault) : std::runtime_error("signature check failed"), fault_(fault) {}
  Fault fault() const { return fault_; }

 private:
  Fault fault_;
};

}  // namespace signature
