#pragma once
// The words the updater shows for each fault of the signature check; the
// publish command quotes them so that a vendor sees what users would.
#include "framework/text.h"
#include "signature/fault.h"

namespace signature {

String FaultText(Fault fault);

}  // namespace signature
