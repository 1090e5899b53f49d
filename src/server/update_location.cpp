// The update location the program was built with; alone in its file so that
// a second build of the program can bring its own (qx_update_location).
#include "server/update_server.h"

#ifndef QX_UPDATE_LOCATION
#error "QX_UPDATE_LOCATION (the update location's folder) is set by the build"
#endif

TUpdateLocation UpdateLocation() { return UpdateLocationAt(L"" QX_UPDATE_LOCATION); }
