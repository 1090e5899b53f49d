#pragma once
// The updater's faults in the publish command's words: why the updater
// would refuse an archive or its signature.
#include <string>

#include "archive/archive_error.h"
#include "signature/fault.h"

namespace publish {

std::string ArchiveFaultWords(archive::Fault fault);
std::string SignatureFaultWords(signature::Fault fault);

}  // namespace publish
