/*
 * Turns each archive fault and signature fault of the updater into the phrase the publish command
 * puts in its messages. Each function is a single switch that falls back to a fixed phrase.
 */
#include "publish/fault_words.h"

namespace publish {

// The trailing return covers values outside the listed enumerators, such as an integer cast to
// Fault.
std::string ArchiveFaultWords(archive::Fault fault) {
  switch (fault) {
    case archive::Fault::kFileNotFound:
      return "there is no such file";
    case archive::Fault::kReadError:
      return "the file cannot be read";
    case archive::Fault::kEmptyArchive:
      return "the file is empty";
    case archive::Fault::kNoZipArchive:
      return "no ZIP archive: its name does not end in \".zip\" or it holds no end of central directory record";
    case archive::Fault::kMultiVolume:
      return "one part of a multi-volume archive";
    case archive::Fault::kBadCentralDirectory:
      return "its central directory is damaged";
    case archive::Fault::kNotEnoughSpace:
      return "too little free disk space to unpack it";
  }
  return "an unknown fault";
}

// kNone has a phrase as well, so the outcome of any signature check can be printed with this.
std::string SignatureFaultWords(signature::Fault fault) {
  switch (fault) {
    case signature::Fault::kNone:
      return "it verifies";
    case signature::Fault::kTooLong:
      return "the signature is too long";
    case signature::Fault::kMalformed:
      return "the signature is no strict DER signature of P-256";
    case signature::Fault::kMismatch:
      return "the signature does not match the key, the version text and the archive";
    case signature::Fault::kUnreadableArchive:
      return "the archive cannot be read";
    case signature::Fault::kUnusableKey:
      return "the platform cannot use the public key";
    case signature::Fault::kDigestFailed:
      return "the platform could not compute the digest";
  }
  return "an unknown fault";
}

}  // namespace publish
