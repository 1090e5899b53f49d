/*
 * Maps each signature-check fault to the German sentence the updater shows for it, one switch case
 * per fault.
 */
#include "signature/fault_text.h"

namespace signature {

String FaultText(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kTooLong:
      return L"Die Signatur des Updates ist zu lang.";
    case Fault::kMalformed:
      return L"Die Signatur des Updates ist ungültig.";
    case Fault::kMismatch:
      return L"Die Signatur des Updates passt nicht.";
    case Fault::kUnreadableArchive:
      return L"Das Update lässt sich nicht lesen.";
    case Fault::kUnusableKey:
      return L"Der Schlüssel des Herausgebers ist unbrauchbar.";
    case Fault::kDigestFailed:
      return L"Die Prüfsumme des Updates ließ sich nicht bilden.";
  }
  // Reached for kNone, which has no text, and for any value outside the enumerators: both give an
  // empty string.
  return String();
}

}  // namespace signature
