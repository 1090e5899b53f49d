// The update sequence of a program with the differential download: the same
// screens, dialogs and pauses as with the whole archive, while only the
// archive's tail and the changed entries' bytes are asked for, each range
// bound to the tail's entity tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "archive/zip_archive.h"
#include "framework/dialogs.h"
#include "sequence_fixture.h"

namespace fs = std::filesystem;
using testhttp::ConnectionScript;
using testhttp::Response;

namespace {

// Appends b to a copy of a; used to join runs of expected log lines.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the whole file as raw bytes; an unreadable file gives an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixed seed 37 gives the same bytes on every run, and random bytes barely compress, so
// zbig.dat's entry stays near 300000 bytes, far larger than the 65536-byte tail.
std::string RandomBytes(size_t size) {
  std::mt19937 random(37);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// update.zip of version 1.5 as update-publish writes it for these files.
std::string Publish(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path release = fs::path(work) / "release";
  const fs::path site = fs::path(work) / "site";
  fs::create_directories(release);
  fs::create_directories(site);
  for (const auto& [name, content] : files) std::ofstream(release / name, std::ios::binary) << content;
  // Runs the publish tool with all of its output discarded.
  const std::string command = std::string(QX_PUBLISH_EXE) + " --version 1.5 --release " + release.string() +
                              " --site " + site.string() + " >/dev/null 2>&1";
  // An empty string stands for failure, which the caller asserts against.
  if (std::system(command.c_str()) != 0) return std::string();
  return Slurp(site / "qx" / "1.5" / "update.zip");
}

// Builds a 206 answer with bytes first..last inclusive, a Content-Range naming the whole archive's
// size, and the fixed entity tag "v15"; for first 10 and last 19 it carries substr(10, 10).
std::string Partial(const std::string& archive, uint64_t first, uint64_t last) {
  return Response("206 Partial Content",
                  {"ETag: \"v15\"", "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(archive.size())},
                  archive.substr(first, last - first + 1));
}

// Searching for CRLF before the name means a match always starts a header line; the line comes
// back without its CRLFs, e.g. "Range: bytes=-65536", or empty when absent.
std::string HeaderLine(const std::string& request, const std::string& name) {
  const size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::string();
  return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

}  // namespace

TEST_F(SequenceTest, ADifferentialUpdateFetchesOnlyTheChangedEntriesWithTheSameScreens) {
  const std::string big = RandomBytes(300000);
  // The changed files first, the large unchanged one after them: the
  // changed entries lie below the tail.
  const std::string archive = Publish(
      installDir + "/~publish", {{"quorbix.exe", "version 1.5"}, {"readme.txt", "Quorbix! 1.5"}, {"zbig.dat", big}});
  ASSERT_FALSE(archive.empty()) << "update-publish failed";
  // The publish workspace sits inside the installation directory, so it is removed before the run.
  fs::remove_all(installDir + "/~publish");
  // The installed state differs from 1.5 only in quorbix.exe and the missing readme.txt; zbig.dat
  // is identical, so its bytes should never be fetched.
  WriteFile("quorbix.exe", "version 1.4");
  WriteFile("zbig.dat", big);
  // The stretch from the first changed entry's local header to zbig.dat's.
  const std::string archivePath = installDir + "/published.zip";
  std::ofstream(archivePath, std::ios::binary) << archive;
  // first starts at the archive's size, so the minimum over the other entries yields the lowest
  // local header offset among them.
  uint64_t first = archive.size(), bigAt = 0;
  {
    // The entries' local header offsets are read from a temporary copy of the archive, which is
    // deleted right after.
    archive::ZipArchive zip;
    zip.Open(fs::absolute(archivePath).wstring());
    for (int i = 0; i < zip.Count(); ++i) {
      if (zip.Items(i).name == L"zbig.dat") {
        bigAt = zip.Items(i).localHeaderOffset;
      } else {
        first = std::min(first, zip.Items(i).localHeaderOffset);
      }
    }
    // The expected second range covers every changed entry only if all of them lie before
    // zbig.dat.
    ASSERT_LT(first, bigAt) << "zbig.dat is not after the changed entries";
  }
  fs::remove(archivePath);
  // The tail is the archive's last 65536 bytes; zbig.dat alone makes the archive larger than that.
  const uint64_t tailFirst = archive.size() - 65536;

  // Three answers on one connection: the newest version, the tail, then the stretch ending one
  // byte before zbig.dat's local header.
  ConnectionScript c;
  c.Answer(Response("200 OK", {"Content-Type: text/plain"}, "1.5"))
      .Answer(Partial(archive, tailFirst, archive.size() - 1))
      .Answer(Partial(archive, first, bigAt - 1));
  Serve({c});
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.4"), 0);
  // Exactly the screens, dialogs and pauses of a whole-archive update, ending with the countdown
  // from 5000 and exit at 7000.
  EXPECT_EQ(Seen(), Concat(Concat({"0 pause 1000",
                                   "1000 dialog Bestätigen [information] [OK*,Abbrechen] -> OK: "
                                   "Ihre Version: 1.4\\n\\rAktuelle Version: 1.5\\n\\rUpdaten?",
                                   "1000 show: Lade neue Version",
                                   "1000 pump: Lade neue Version",
                                   "1000 dialog Bestätigen [information] [OK*,Abbrechen] -> OK: "
                                   "Quorbix! muss geschlossen werden\\n\\rOK?",
                                   "1000 show: Schließe Quorbix!",
                                   "1000 sweep: quorbix.exe",
                                   "1000 sweep: quorbix.exe",
                                   "1000 sweep: quorbix.exe",
                                   "1000 pump: Schließe Quorbix!",
                                   "1000 pause 1000",
                                   "2000 show: Entpacke neue Version",
                                   "2000 pump: Entpacke neue Version",
                                   "2000 pause 1000",
                                   "3000 show: Starte Quorbix!",
                                   "3000 start-host dontupdate: quorbix.exe",
                                   "3000 pump: Starte Quorbix!",
                                   "3000 pause 1000",
                                   "4000 show: Update erfolgreich",
                                   "4000 pump: Update erfolgreich",
                                   "4000 pause 1000"},
                                  ClosingCountdownFrom(5000)),
                           {"7000 exit 0"}));
  const std::vector<testhttp::RecordedRequest> requests = server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The version request asks for no range.
  EXPECT_EQ(HeaderLine(requests[0].bytes, "Range"), "");
  EXPECT_EQ(HeaderLine(requests[1].bytes, "Range"), "Range: bytes=-65536");
  // The tail is asked for as a suffix range with no If-Range, since no entity tag is known yet.
  EXPECT_EQ(HeaderLine(requests[1].bytes, "If-Range"), "");
  EXPECT_EQ(HeaderLine(requests[2].bytes, "Range"),
            "Range: bytes=" + std::to_string(first) + "-" + std::to_string(bigAt - 1));
  // The entry range is bound to the "v15" tag that the tail's answer carried.
  EXPECT_EQ(HeaderLine(requests[2].bytes, "If-Range"), "If-Range: \"v15\"");
  // All three requests share a single kept-alive connection.
  EXPECT_EQ(server->ConnectionsAccepted(), 1);
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.5");
  EXPECT_EQ(ReadFile("readme.txt"), "Quorbix! 1.5");
  // zbig.dat is still whole although none of its bytes were downloaded.
  EXPECT_EQ(ReadFile("zbig.dat"), big);
  // The downloaded archive is not left in the installation directory.
  EXPECT_FALSE(Exists("update.zip"));
}
