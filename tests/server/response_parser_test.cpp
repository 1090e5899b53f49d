// The response parser on whole responses, fed in pieces of every size from
// one byte to all at once: framing, connection reuse and malformed input.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/http_response_parser.h"

namespace http {
// gtest prints a fault by the text of a ResponseError built from it; the function sits in
// namespace http so that argument-dependent lookup finds it.
void PrintTo(ResponseFault fault, std::ostream* out) { *out << ResponseError(fault).what(); }
}  // namespace http

namespace {

using http::ResponseFault;

// Appends every body piece the parser hands over, so the test sees the body exactly as it was
// delivered, across any number of calls.
struct Collect : http::BodySink {
  std::string bytes;
  void OnBody(const char* data, size_t size) override { bytes.append(data, size); }
};

struct Parsed {
  http::ResponseHead head;
  std::string body;
  // Read from the parser after feeding, whether or not the response completed.
  bool keepAlive = false;
  size_t leftover = 0;  // bytes after the response
  bool complete = false;
  // Stays empty when the parser threw nothing.
  std::optional<ResponseFault> fault;  // what the parser reported, if anything
};

// Feeds the response in pieces of `piece` bytes; `closeAtEnd` means the
// update host closes the connection after the last byte.
Parsed Parse(const std::string& response, size_t piece, bool closeAtEnd, http::ParserLimits limits = {}) {
  http::ResponseParser parser(limits);
  Collect sink;
  Parsed result;
  try {
    size_t pos = 0;
    // Pieces of at most `piece` bytes are handed out, and feeding stops once the response is
    // complete, so any bytes after it remain untaken.
    while (pos < response.size() && parser.phase() != http::ResponseParser::Phase::kComplete) {
      const size_t n = std::min(piece, response.size() - pos);
      size_t used = 0;
      // Feed may take less than it is offered, so the rest of the same piece is offered again
      // until it is used up or the response completes.
      while (used < n && parser.phase() != http::ResponseParser::Phase::kComplete) {
        const size_t step = parser.Feed(response.data() + pos + used, n - used, &sink);
        // A Feed that takes nothing ends both loops, because used < n then breaks the outer loop
        // too, instead of spinning on the same bytes.
        if (step == 0) break;
        used += step;
      }
      pos += used;
      if (used < n) break;
    }
    // With "abXY" and Content-Length 2, pos stops after "ab" and leftover is 2.
    result.leftover = response.size() - pos;
    // FeedEnd reports the closed connection: a body read until close then completes, while a cut
    // response throws kClosedEarly.
    if (parser.phase() != http::ResponseParser::Phase::kComplete && closeAtEnd) parser.FeedEnd();
    result.complete = parser.phase() == http::ResponseParser::Phase::kComplete;
    result.head = parser.Head();
    // Head and KeepAlive are read even for an incomplete response; a throw from FeedEnd skips
    // them.
    result.keepAlive = parser.KeepAlive();
  } catch (const http::ResponseError& e) {
    // Only ResponseError is caught, and the body collected before the throw is still returned
    // below.
    result.fault = e.Fault();
  }
  result.body = sink.bytes;
  return result;
}

struct FramingCase {
  const char* name;
  std::string response;
  bool closeAtEnd;
  std::string body;
  // The expected KeepAlive once the response is complete.
  bool keepAlive;
  // Bytes expected to remain untaken after the response.
  size_t leftover = 0;
};

const std::string kStatus = "HTTP/1.1 200 OK\r\n";

// Equal repeated Content-Length values are accepted, even in a list; chunked wins over
// Content-Length but ends reuse; chunk sizes are hex in either case ("A" is 10, "1A" is 26), and
// extensions and trailers are skipped; a last coding other than chunked reads until close; 204 and
// 304 carry no body whatever Content-Length says; 1xx answers are skipped; "close" in any case, in
// a list or in Proxy-Connection ends reuse; HTTP/1.0 closes unless Keep-Alive is sent.
const FramingCase kFramingCases[] = {
    {"ContentLength", kStatus + "Content-Length: 3\r\n\r\n1.5", false, "1.5", true},
    {"ContentLengthZero", kStatus + "Content-Length: 0\r\n\r\n", false, "", true},
    {"ContentLengthRepeatedEqual", kStatus + "Content-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc", false, "abc",
     true},
    {"BytesAfterTheBodyAreNotTaken", kStatus + "Content-Length: 2\r\n\r\nabXY", false, "ab", true, 2},
    {"Chunked", kStatus + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA;ext=1\r\n0123456789\r\n0\r\n\r\n", false,
     "abc0123456789", true},
    {"ChunkedWithTrailers",
     kStatus + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n", false, "ab",
     true},
    {"ChunkedUpperCaseHexAndBareLineFeeds", kStatus + "Transfer-Encoding: Chunked\r\n\r\n1A\n" +
                                                std::string(26, 'z') + "\n0\n\n",
     false, std::string(26, 'z'), true},
    {"ChunkedWinsOverContentLengthAndClosesAfterwards",
     kStatus + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nq\r\n0\r\n\r\n", false, "q", false},
    {"TransferCodingOtherThanChunkedReadsToClose", kStatus + "Transfer-Encoding: gzip\r\n\r\n\x1f\x8b", true,
     "\x1f\x8b", false},
    {"GzipThenChunkedKeepsTheGzipBytes",
     kStatus + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n\x1f\x8b\r\n0\r\n\r\n", false, "\x1f\x8b", true},
    {"ContentEncodingIsNotUndone", kStatus + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n\x1f\x8b", false,
     "\x1f\x8b", true},
    {"UntilClose", kStatus + "Content-Type: application/zip\r\n\r\nPK\x03\x04 rest", true, "PK\x03\x04 rest", false},
    {"NoContent204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, "", true},
    {"NotModified304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, "", true},
    {"InterimAnswersAreSkipped",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kStatus +
         "Content-Length: 1\r\n\r\nx",
     false, "x", true},
    {"ConnectionCloseAnyCaseAndBlanks", kStatus + "Connection:   ClOsE  \r\nContent-Length: 1\r\n\r\nx", false, "x",
     false},
    {"ConnectionCloseInAList", kStatus + "Connection: keep-alive, close\r\nContent-Length: 1\r\n\r\nx", false, "x",
     false},
    {"ProxyConnectionClose", kStatus + "Proxy-Connection: close\r\nContent-Length: 1\r\n\r\nx", false, "x", false},
    {"ConnectionKeepAlive", kStatus + "Connection: keep-alive\r\nContent-Length: 1\r\n\r\nx", false, "x", true},
    {"Http10ClosesByDefault", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, "x", false},
    {"Http10WithKeepAlive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false, "x",
     true},
    {"BlankLinesBeforeTheStatusLine", "\r\n\r\n" + kStatus + "Content-Length: 1\r\n\r\nx", false, "x", true},
    {"StatusLineWithoutReason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false, "x", true},
    {"FoldedHeaderLine", kStatus + "X-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nx", false, "x", true},
    {"ErrorStatusBodyIsRead", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false, "nope", true},
};

// The case by its name (its bytes hold padding that was never written).
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, GivesTheBodyInEveryPieceSize) {
  const FramingCase& c = GetParam();
  // Trying every size from 1 to the whole puts each boundary of a line, chunk size or body between
  // two Feed calls at least once.
  for (size_t piece = 1; piece <= c.response.size(); ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Parsed p = Parse(c.response, piece, c.closeAtEnd);
    // ASSERT ends the case at the first failing size, so one fault is not repeated for every later
    // size.
    ASSERT_EQ(p.fault, std::nullopt);
    ASSERT_TRUE(p.complete);
    EXPECT_EQ(p.body, c.body);
    EXPECT_EQ(p.keepAlive, c.keepAlive);
    EXPECT_EQ(p.leftover, c.leftover);
  }
}

INSTANTIATE_TEST_SUITE_P(Responses, Framing, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseHead, KeepsTheStatusLineAndFields) {
  // A piece of 1000 bytes is larger than the response, so it arrives in one Feed.
  const Parsed p = Parse("HTTP/1.1 404 Nicht gefunden \r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Type:text/plain"
                         "\r\nContent-Length: 0\r\n\r\n",
                         1000, false);
  ASSERT_TRUE(p.complete);
  // The status line is kept as sent, including the trailing blank after the reason.
  EXPECT_EQ(p.head.statusLine, "HTTP/1.1 404 Nicht gefunden ");
  EXPECT_EQ(p.head.statusCode, 404);
  ASSERT_NE(p.head.Find("content-type"), nullptr);
  // Names match regardless of case, and the value is found even without a blank after the colon.
  EXPECT_EQ(*p.head.Find("content-type"), "text/plain");
  // Fields whose names differ only in case are all returned, in their order in the head.
  EXPECT_EQ(p.head.FindAll("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
}

struct BadCase {
  const char* name;
  std::string response;
  bool closeAtEnd;
  // The fault the parser must throw.
  ResponseFault fault;
};

using enum ResponseFault;

// A status line that is not HTTP/1.x with three digits gives kNoStatusLine, while closing before
// it ends ("HTTP/1.1 2") gives kClosedEarly; "2" followed by "abc" lacks the line end after the
// chunk data; seventeen hex digits overflow the chunk size; each 9000-byte line exceeds the
// default line limit, even when it never ends, whereas AHeaderJustUnderTheLimitsIsRead shows that
// a line of 8192 bytes before its CRLF is still read.
const BadCase kBadCases[] = {
    {"NothingAtAll", "", true, kClosedEarly},
    {"ClosedInTheHead", kStatus + "Content-Len", true, kClosedEarly},
    {"ShortContentLengthBody", kStatus + "Content-Length: 10\r\n\r\n12345", true, kClosedEarly},
    {"ChunkedCutBeforeTheLastChunk", kStatus + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", true, kClosedEarly},
    {"ChunkedCutInTheTrailer", kStatus + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n", true, kClosedEarly},
    {"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n\r\n", true, kNoStatusLine},
    {"Http2", "HTTP/2 200\r\n\r\n", true, kNoStatusLine},
    {"Http09Body", "1.5", true, kNoStatusLine},
    {"ClosedInTheStatusLine", "HTTP/1.1 2", true, kClosedEarly},
    {"BinaryGarbage", std::string("\x16\x03\x01\x02\x00\x01\r\n", 8), true, kNoStatusLine},
    {"StatusCodeNotDigits", "HTTP/1.1 2x0 OK\r\n\r\n", true, kNoStatusLine},
    {"StatusCodeTooShort", "HTTP/1.1 20 OK\r\n\r\n", true, kNoStatusLine},
    {"HeaderWithoutColon", kStatus + "Content-Length 3\r\n\r\nabc", true, kBadHeaderLine},
    {"BlankBeforeColon", kStatus + "Content-Length : 3\r\n\r\nabc", true, kBadHeaderLine},
    {"FoldedFirstLine", kStatus + " folded\r\n\r\n", true, kBadHeaderLine},
    {"ContentLengthNotANumber", kStatus + "Content-Length: 3x\r\n\r\nabc", true, kBadContentLength},
    {"ContentLengthNegative", kStatus + "Content-Length: -1\r\n\r\n", true, kBadContentLength},
    {"ContentLengthEmpty", kStatus + "Content-Length:\r\n\r\n", true, kBadContentLength},
    {"ContentLengthOverflow", kStatus + "Content-Length: 99999999999999999999999\r\n\r\n", true, kBadContentLength},
    {"ContentLengthsConflict", kStatus + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", true,
     kConflictingContentLengths},
    {"ContentLengthListConflicts", kStatus + "Content-Length: 3, 4\r\n\r\nabcd", true, kConflictingContentLengths},
    {"ChunkSizeNotHex", kStatus + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", true, kBadChunkSize},
    {"ChunkSizeEmpty", kStatus + "Transfer-Encoding: chunked\r\n\r\n\r\n", true, kBadChunkSize},
    {"ChunkSizeNegative", kStatus + "Transfer-Encoding: chunked\r\n\r\n-1\r\n", true, kBadChunkSize},
    {"ChunkSizeOverflows", kStatus + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", true, kBadChunkSize},
    {"ChunkWithoutLineEnd", kStatus + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", true,
     kChunkWithoutLineEnd},
    {"StatusLineTooLong", "HTTP/1.1 200 " + std::string(9000, 'k') + "\r\n\r\n", true, kLineTooLong},
    {"HeaderLineTooLong", kStatus + "X: " + std::string(9000, 'v') + "\r\n\r\n", true, kLineTooLong},
    {"HeaderLineWithoutEndTooLong", kStatus + "X: " + std::string(9000, 'v'), true, kLineTooLong},
    {"ChunkExtensionTooLong", kStatus + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(9000, 'e') + "\r\n",
     true, kLineTooLong},
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class Malformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(Malformed, ReportsWhatIsWrong) {
  const BadCase& c = GetParam();
  // The bytes arrive one at a time, in pieces of five, or in a single Feed, since size + 1 is
  // larger than the response.
  for (size_t piece : {size_t{1}, size_t{5}, c.response.size() + 1}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(Parse(c.response, piece, c.closeAtEnd).fault, c.fault);
  }
}

INSTANTIATE_TEST_SUITE_P(Responses, Malformed, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each filler line stays under the line limit, but more than 70 KiB of them exceed the limit on
// the whole head, so kHeadTooLarge is expected rather than kLineTooLong.
TEST(ResponseLimits, TheWholeHeaderIsLimitedToItsSize) {
  std::string response = kStatus;
  while (response.size() < 70 * 1024) response += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  EXPECT_EQ(Parse(response + "\r\n", 4096, true).fault, kHeadTooLarge);
}

// Each 100 Continue head is complete in itself, yet they add up against one head limit, so a
// server cannot send them forever.
TEST(ResponseLimits, EndlessInterimAnswersCountAgainstTheHeader) {
  std::string response;
  while (response.size() < 70 * 1024) response += "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(Parse(response, 4096, true).fault, kHeadTooLarge);
}

// Trailer lines after the last chunk count against the same limit as the head.
TEST(ResponseLimits, EndlessTrailerIsLimited) {
  std::string response = kStatus + "Transfer-Encoding: chunked\r\n\r\n0\r\n";
  while (response.size() < 70 * 1024) response += "X-Trailer: " + std::string(1000, 't') + "\r\n";
  EXPECT_EQ(Parse(response, 4096, true).fault, kHeadTooLarge);
}

TEST(ResponseLimits, AHeaderJustUnderTheLimitsIsRead) {
  // "X: " plus 8189 bytes makes a first field line of 8192 bytes.
  std::string response = kStatus + "X: " + std::string(8 * 1024 - 3, 'v') + "\r\n";
  while (response.size() < 60 * 1024) response += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  response += "Content-Length: 1\r\n\r\nx";
  // About 60 KiB read here while 70 KiB fails above, so the default head limit lies between the
  // two; pieces of 777 bytes split the lines at uneven places.
  const Parsed p = Parse(response, 777, false);
  EXPECT_TRUE(p.complete);
  EXPECT_EQ(p.body, "x");
}

// What fails first in the byte stream is reported, however the bytes were
// cut into pieces on their way (found by fuzzing: a long line that was no
// status line, or that also ran over the header's size, was reported as
// another fault when it came in one piece).
TEST(ResponseLimits, TheFailureDoesNotDependOnHowTheBytesArrive) {
  // "no status line" expects kNoStatusLine although the same line also exceeds both sizes; after
  // the 17-byte status line, the head limit of 30 is passed at byte 31, on the 14th byte of the
  // long line and before it reaches 40, so kHeadTooLarge is expected; the 100 Continue head takes
  // 27 bytes, so the 'X' of "HTTX" is byte 31, the first byte past 30; with room for 200 bytes,
  // the 41st byte of the 45-byte line comes first, so kLineTooLong.
  const http::ParserLimits tight{40, 30};  // lines of 40 bytes, 30 bytes of header
  const http::ParserLimits roomy{40, 200};
  const struct {
    const char* what;
    http::ParserLimits limits;
    std::string response;
    ResponseFault fault;
  } cases[] = {
      {"no status line, also too long", tight, std::string(100, 'X') + "\r\n", kNoStatusLine},
      {"no status line after a carriage return, also too long", tight, "\r" + std::string(100, 'X') + "\r\n",
       kNoStatusLine},
      {"line too long after the header's size", tight, kStatus + "X: " + std::string(60, 'v') + "\r\n\r\n",
       kHeadTooLarge},
      {"no status line after the header's size", tight, "HTTP/1.1 100 Continue..\r\n\r\nHTTX/1.1 200 OK\r\n\r\n",
       kHeadTooLarge},
      {"line too long within the header's size", roomy, kStatus + std::string(45, 'v') + "\r\n\r\n", kLineTooLong},
  };
  for (const auto& c : cases) {
    // Small pieces, pieces of 5 and 7 bytes, and the whole response in one Feed must all report
    // the same fault.
    for (size_t piece : {size_t{1}, size_t{5}, size_t{7}, c.response.size()}) {
      EXPECT_EQ(Parse(c.response, piece, true, c.limits).fault, c.fault)
          << c.what << ", pieces of " << piece;
    }
  }
}

TEST(ResponseLimits, ALargeChunkedBodyIsNotHeldByTheParser) {
  // A 1 GiB chunk announced: the parser passes the bytes on as they come.
  http::ResponseParser parser;
  Collect sink;
  // 0x40000000 is 1073741824 bytes, far more than the test ever sends.
  const std::string head = kStatus + "Transfer-Encoding: chunked\r\n\r\n40000000\r\n";
  size_t used = parser.Feed(head.data(), head.size(), &sink);
  // The first Feed may stop at the end of the head, so a second call is needed to take the
  // chunk-size line.
  used += parser.Feed(head.data() + used, head.size() - used, &sink);
  EXPECT_EQ(used, head.size());
  const std::string piece(4096, 'p');
  // Each piece of chunk data is taken whole and passed straight to the sink.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(parser.Feed(piece.data(), piece.size(), &sink), piece.size());
  EXPECT_EQ(sink.bytes.size(), 16u * 4096u);
  try {
    // Only 65536 of the announced bytes arrived, so the end of the connection must be an error.
    parser.FeedEnd();
    ADD_FAILURE() << "the cut-off body was taken as complete";
  } catch (const http::ResponseError& e) {
    EXPECT_EQ(e.Fault(), kClosedEarly);
  }
}

}  // namespace
