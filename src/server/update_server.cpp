/*
 * Fetches the newest version text and downloads an update archive over a TIdHTTP connection, from
 * the location the program was built with or from one given. The overloads without a location pass
 * UpdateLocation() on, so both paths build the same addresses.
 */
#include "server/update_server.h"

TUpdateLocation UpdateLocationAt(const String& folder) {
  return TUpdateLocation{folder + L"newest", folder, L"/update.zip"};
}

String FetchNewestVersion(TIdHTTP& http) { return FetchNewestVersion(http, UpdateLocation()); }

String FetchNewestVersion(TIdHTTP& http, const TUpdateLocation& location) {
  return http.Get(location.NewestVersionAddress);
}

void DownloadUpdateArchive(TIdHTTP& http, const String& versionText, TStream& target) {
  DownloadUpdateArchive(http, versionText, target, UpdateLocation());
}

void DownloadUpdateArchive(TIdHTTP& http, const String& versionText, TStream& target,
                           const TUpdateLocation& location) {
  // The address is ArchivePrefix, versionText and ArchiveSuffix joined with nothing between them.
  http.Get(location.ArchivePrefix + versionText + location.ArchiveSuffix, target);
}
