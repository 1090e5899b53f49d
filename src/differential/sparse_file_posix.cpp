#include "differential/sparse_file.h"

namespace differential {

// A file lengthened by ftruncate holds no blocks for the bytes never written.
void MakeSparse(const String&) {}

}  // namespace differential
