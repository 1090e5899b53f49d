// The words of the signature check's faults, as the updater's exceptions
// carry them.
#include "server/archive_signature.h"

namespace {

// kNone, and any value with no case, gives an empty text.
String Words(signature::Fault fault) {
  switch (fault) {
    case signature::Fault::kNone:
      break;
    case signature::Fault::kTooLong:
      return L"Die Signatur des Updates ist zu lang.";
    case signature::Fault::kMalformed:
      return L"Die Signatur des Updates ist ungültig.";
    case signature::Fault::kMismatch:
      return L"Die Signatur des Updates passt nicht.";
    case signature::Fault::kUnreadableArchive:
      return L"Das Update lässt sich nicht lesen.";
    case signature::Fault::kUnusableKey:
      return L"Der Schlüssel des Herausgebers ist unbrauchbar.";
    case signature::Fault::kDigestFailed:
      return L"Die Prüfsumme des Updates ließ sich nicht bilden.";
  }
  return String();
}

}  // namespace

// The fault is kept beside its message, so handlers can act on the kind rather than the words.
ESignatureError::ESignatureError(signature::Fault fault) : Exception(Words(fault)), fault_(fault) {}
