// Range requests over Schannel under Wine, against nginx with HTTPS on
// 127.0.0.1 (run_with_tls_nginx.py starts it): the tail, a piece with
// If-Range of nginx's ETag, and the whole entity for another ETag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "server/idhttp.h"

namespace {

// Copies each byte of the text into one String character, so it suits ASCII values such as the
// paths and the address read from the environment.
String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

// An unset variable gives an empty string, so the check in SetUp treats a missing variable and an
// empty one alike.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class SchannelRange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment("QX_TLS_ORIGIN").empty()) << "run by run_with_tls_nginx.py";
    // The CA file from the environment is added to the roots so that Schannel accepts the local
    // server's certificate.
    http.ExtraRootCertificates = Widen(Environment("QX_TLS_CA"));
    std::ifstream in(Environment("QX_TLS_ENTITY"), std::ios::binary);
    entity.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The offsets below assume exactly 3 << 20 = 3145728 bytes.
    ASSERT_EQ(entity.size(), 3u << 20);
  }
  String Url() const { return Widen(Environment("QX_TLS_ORIGIN") + "/qx/1.5/update.zip"); }

  TIdHTTP http;
  std::string entity;
};

TEST_F(SchannelRange, TailAndPieceLandAtTheirOffsets) {
  TMemoryStream target;
  TIdHTTPRange tail;
  tail.First = 65536;
  // With Suffix, First is a count from the end: the last 65536 bytes, sent as "bytes=-65536".
  tail.Suffix = true;
  const TIdHTTPRangeAnswer last = http.GetRange(Url(), tail, target);
  EXPECT_TRUE(last.Partial);
  // The tail of 3145728 bytes starts at 3145728 - 65536 = 3080192.
  EXPECT_EQ(last.First, entity.size() - 65536);
  EXPECT_EQ(last.CompleteLength, entity.size());
  ASSERT_FALSE(last.Validator.empty());

  TIdHTTPRange piece;
  piece.First = 1000;
  piece.Last = 1000 + (1u << 20) - 1;
  piece.IfRange = last.Validator;
  piece.CompleteLength = last.CompleteLength;
  const TIdHTTPRangeAnswer middle = http.GetRange(Url(), piece, target);
  EXPECT_TRUE(middle.Partial);
  // Bytes 1000 through 1049575 were written in place, so the position is 1000 + 1048576 = 1049576,
  // while the size stays the full entity because the tail was already there.
  EXPECT_EQ(target.Position(), 1000u + (1u << 20));
  ASSERT_EQ(target.Bytes().size(), entity.size());
  EXPECT_TRUE(target.Bytes().substr(1000, 1u << 20) == entity.substr(1000, 1u << 20));
  EXPECT_TRUE(target.Bytes().substr(entity.size() - 65536) == entity.substr(entity.size() - 65536));
}

TEST_F(SchannelRange, AnotherETagGivesTheWholeEntity) {
  TMemoryStream target;
  target.WriteBuffer("stale", 5);
  TIdHTTPRange piece;
  piece.First = 1000;
  piece.Last = 1999;
  // The server never issued this ETag, so If-Range fails and the answer is 200 with the whole
  // entity.
  piece.IfRange = L"\"0-0\"";
  const TIdHTTPRangeAnswer answer = http.GetRange(Url(), piece, target);
  EXPECT_FALSE(answer.Partial);
  EXPECT_EQ(answer.CompleteLength, entity.size());
  // The whole entity replaced the five stale bytes rather than being appended after them.
  EXPECT_TRUE(target.Bytes() == entity);
}

}  // namespace
