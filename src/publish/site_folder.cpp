/*
 * Lists what sits in a site folder's qx directory: the version folders, their update.zip.sig
 * signatures, and files still under a publish's temporary names. Every listing goes through
 * Entries, which swallows errors and keeps what it read so far, so an absent or unreadable folder
 * gives an empty list rather than an exception. LiesWithin works apart from the listings and
 * compares canonical paths element by element.
 */
#include "publish/site_folder.h"

#include <algorithm>
#include <system_error>

#include "publish/release_files.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

bool IsHex(const String& text) {
  if (text.empty()) return false;
  for (const wchar_t c : text) {
    // Only lowercase hex counts, so a name with uppercase digits is not taken as partial.
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// `name` is prefix + hex digits + one of the suffixes.
bool HexBetween(const String& name, const String& prefix, std::initializer_list<const wchar_t*> suffixes) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  for (const wchar_t* suffix : suffixes) {
    const String s(suffix);
    // The size test needs at least one character between prefix and suffix, so
    // "update-.partial.zip" fails; "update-ab.partial.zip.sig" fails the first suffix and matches
    // the second.
    if (name.size() > prefix.size() + s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
        IsHex(name.substr(prefix.size(), name.size() - prefix.size() - s.size()))) {
      return true;
    }
  }
  return false;
}

std::vector<fs::path> Entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  // An error while opening or stepping ends the loop quietly, keeping the entries read before it.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) out.push_back(it->path());
  return out;
}

}  // namespace

std::vector<fs::path> VersionFolders(const fs::path& site) {
  std::vector<fs::path> out;
  for (const fs::path& p : Entries(site / "qx")) {
    std::error_code error;
    if (fs::is_directory(p, error)) out.push_back(p);
  }
  return out;
}

std::vector<fs::path> SiteSignatures(const fs::path& site) {
  std::vector<fs::path> out;
  for (const fs::path& folder : VersionFolders(site)) {
    std::error_code error;
    if (fs::exists(folder / "update.zip.sig", error)) out.push_back(fs::path("qx") / folder.filename() / "update.zip.sig");
  }
  // Sorted so the list does not depend on the order the file system yields entries in.
  std::sort(out.begin(), out.end());
  return out;
}

bool IsPartialName(const String& name) {
  return HexBetween(name, L"update-", {L".partial.zip", L".partial.zip.sig"}) ||
         HexBetween(name, L".newest-", {L".partial"});
}

std::vector<fs::path> LeftoverPartials(const fs::path& site) {
  std::vector<fs::path> out;
  std::vector<fs::path> folders = VersionFolders(site);
  // SITE/qx itself is searched too, after the version folders.
  folders.push_back(site / "qx");
  for (const fs::path& folder : folders) {
    for (const fs::path& p : Entries(folder)) {
      std::error_code error;
      // symlink_status looks at the entry itself, so a link with a partial's name is not counted
      // even when it points to a regular file.
      if (IsPartialName(PathToString(p.filename())) && fs::is_regular_file(fs::symlink_status(p, error))) out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool LiesWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  const fs::path a = fs::weakly_canonical(inner, error);
  if (error) return false;
  const fs::path b = fs::weakly_canonical(outer, error);
  if (error) return false;
  auto i = a.begin();
  // Each element of outer must equal the element of inner at the same place: /srv/site holds
  // /srv/site/qx, but /srv/sitex fails at "sitex" against "site".
  for (auto o = b.begin(); o != b.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of a path that ends in a separator
    if (i == a.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace publish
