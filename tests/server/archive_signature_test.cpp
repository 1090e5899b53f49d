// The signature of the update archive as the third resource of the update
// host: fetched through the same client after the download, checked over the
// version text and the archive file, on every platform's cryptography.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "scripted_server.h"
#include "server/archive_signature.h"
#include "server/idhttp.h"
#include "server/update_server.h"
#include "signature_vectors.h"

namespace {

namespace fs = std::filesystem;
using testhttp::ConnectionScript;
using testhttp::Response;
using testhttp::ScriptedServer;

// Copies each byte into one wide character, which is used here for the server's ASCII URL.
String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

// The cookie set with the archive lets a test check that the signature request sends it back.
const std::string kArchiveResponse = Response("200 OK", {"Set-Cookie: sid=7; Path=/qx"}, vectors::Archive());

std::string SignatureResponse(const std::string& der) { return Response("200 OK", {}, der); }

class ArchiveSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    // A steady-clock stamp gives each test its own archive path under the temp directory.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    archive_ = fs::temp_directory_path() / ("qx-signature-" + std::to_string(stamp) + ".zip");
    // The check reads this file, not the download, so tests change what is verified by rewriting
    // or removing it.
    WriteArchive(vectors::Archive());
  }
  void TearDown() override { fs::remove(archive_); }

  void WriteArchive(const std::string& bytes) {
    std::ofstream(archive_, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Downloads "1.5" and then checks versionText's signature, as the download
  // stage does, against a server that answers the signature request with
  // `signatureResponse`.
  void DownloadThenVerify(const std::string& signatureResponse, const String& versionText = L"1.5") {
    // The script has one connection with two answers in order, the archive and then the signature.
    server_ = std::make_unique<ScriptedServer>(std::vector<ConnectionScript>{
        ConnectionScript().Answer(kArchiveResponse).Answer(signatureResponse)});
    const TUpdateLocation location = UpdateLocationAt(Widen(server_->Url("/qx/")));
    TMemoryStream target;
    // The download goes into memory and plays no part in the check except through the shared
    // client and its cookies.
    DownloadUpdateArchive(http_, L"1.5", target, location);
    VerifyUpdateArchiveSignature(http_, versionText, archive_.wstring(), location, vectors::Key());
  }

  std::string SignatureRequest() const {
    const auto requests = server_->Requests();
    // The whole second request, or an empty string when the server did not get exactly two
    // requests.
    return requests.size() == 2 ? requests[1].bytes : std::string();
  }

  fs::path archive_;
  TIdHTTP http_;
  std::unique_ptr<ScriptedServer> server_;
};

TEST_F(ArchiveSignature, GoodSignatureIsAskedForLikeTheArchive) {
  DownloadThenVerify(SignatureResponse(vectors::FromHex(vectors::kSignatureDer)));
  // The same connection, headers and cookies as the archive's request.
  EXPECT_EQ(server_->ConnectionsAccepted(), 1);
  // The path is the archive's path with ".sig" appended under the same version folder, and the
  // cookie comes from the archive's Set-Cookie.
  EXPECT_EQ(SignatureRequest(), "GET /qx/1.5/update.zip.sig HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n"
                                "Accept: text/html, */*\r\n"
                                "Accept-Encoding: identity\r\n"
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                "Cookie: sid=7\r\n"
                                "\r\n");
}

TEST_F(ArchiveSignature, TheOtherSOfTheSameSignatureCountsAlike) {
  // Same r with the other s value: the test expects it to be accepted just like the served DER
  // signature.
  const auto twin = vectors::Raw(vectors::kR, vectors::kLowS);
  EXPECT_NO_THROW(DownloadThenVerify(SignatureResponse(signature::EncodeDerSignature(twin))));
}

TEST_F(ArchiveSignature, MissingSignatureFails) {
  // Error statuses surface as the client's protocol exception. A 204 with no body reaches the
  // check itself and fails there with ESignatureError.
  EXPECT_THROW(DownloadThenVerify(Response("404 Not Found", {}, "<html>fehlt</html>")), EIdHTTPProtocolException);
  EXPECT_THROW(DownloadThenVerify(Response("301 Moved Permanently", {"Location: /x"}, "")),
               EIdHTTPProtocolException);
  EXPECT_THROW(DownloadThenVerify("HTTP/1.1 204 No Content\r\n\r\n"), ESignatureError);
}

// The check's failure, with its message.
String Failure(const std::function<void()>& run) {
  try {
    run();
  } catch (const ESignatureError& e) {
    return e.Message();
  }
  return L"(no failure)";
}

TEST_F(ArchiveSignature, SignaturesThatDoNotFitFail) {
  const std::string der = vectors::FromHex(vectors::kSignatureDer);
  const String invalid = L"Die Signatur des Updates ist ungültig.";
  const String mismatch = L"Die Signatur des Updates passt nicht.";
  const String tooLong = L"Die Signatur des Updates ist zu lang.";
  // Dropping one byte, or adding zero bytes up to 1024 in total, is judged invalid. At 1025 bytes
  // the size limit is reached first and the message changes.
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(der.substr(0, der.size() - 1))); }), invalid);
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(der + '\0')); }), invalid);
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(der + std::string(1024 - der.size(), '\0'))); }),
            invalid);
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(der + std::string(1025 - der.size(), '\0'))); }),
            tooLong);
  // Chunked, so that the limit holds for a body of no announced length.
  EXPECT_EQ(Failure([&] {
              // 0x400 is 1024 bytes and the second chunk adds 1, so the body is 1025 bytes, one
              // past the limit, with no Content-Length.
              DownloadThenVerify("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" +
                                 std::string(1024, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n");
            }),
            tooLong);
  // Another version's folder: the signature binds the archive to "1.5".
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(der), L"1.50"); }), mismatch);
  // A well-formed signature from another key gives the mismatch message rather than the invalid
  // one.
  const auto other = vectors::Raw(vectors::kOtherKeyR, vectors::kOtherKeyS);
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(signature::EncodeDerSignature(other))); }), mismatch);
}

TEST_F(ArchiveSignature, ChangedArchiveFails) {
  std::string changed = vectors::Archive();
  // Flipping bit 0x40 of byte 100 keeps the archive's size but not its content.
  changed[100] = static_cast<char>(changed[100] ^ 0x40);
  WriteArchive(changed);
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(vectors::FromHex(vectors::kSignatureDer))); }),
            L"Die Signatur des Updates passt nicht.");
  // With the file gone, the read failure is reported instead of a mismatch.
  fs::remove(archive_);
  EXPECT_EQ(Failure([&] { DownloadThenVerify(SignatureResponse(vectors::FromHex(vectors::kSignatureDer))); }),
            L"Das Update lässt sich nicht lesen.");
}

}  // namespace
