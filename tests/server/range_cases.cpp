#include "range_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "framework/classes.h"
#include "scratch.h"

namespace range_cases {

const std::string kEntity = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
const std::string kBefore(50, '.');

namespace {

using testhttp::ConnectionScript;
using testhttp::Response;

const std::string kZip = "Content-Type: application/zip";
const std::string kETag = "ETag: \"5f3a-28\"";
const String kValidator = L"\"5f3a-28\"";

String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

TIdHTTPRange Bytes(uint64_t first, std::optional<uint64_t> last, String ifRange = {},
                   std::optional<uint64_t> complete = std::nullopt) {
  TIdHTTPRange range;
  range.First = first;
  range.Last = last;
  range.IfRange = std::move(ifRange);
  range.CompleteLength = complete;
  return range;
}

TIdHTTPRange Suffix(uint64_t count) {
  TIdHTTPRange range;
  range.First = count;
  range.Suffix = true;
  return range;
}

// A 206 with this Content-Range, the entity's bytes first..last and further
// header lines.
std::string Partial(const std::string& contentRange, uint64_t first, uint64_t last,
                    std::vector<std::string> more = {kETag}) {
  more.insert(more.begin(), {kZip, "Content-Range: " + contentRange});
  return Response("206 Partial Content", more, kEntity.substr(first, last - first + 1));
}

TIdHTTPRangeAnswer Answer(bool partial, uint64_t first, uint64_t last, std::optional<uint64_t> complete,
                          String validator = kValidator) {
  TIdHTTPRangeAnswer answer;
  answer.Partial = partial;
  answer.First = first;
  answer.Last = last;
  answer.CompleteLength = complete;
  answer.Validator = std::move(validator);
  return answer;
}

// The file before with bytes written over it from offset at on.
std::string Placed(uint64_t at, const std::string& bytes) {
  std::string file = kBefore;
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
  file.replace(at, bytes.size(), bytes);
  return file;
}

Outcome Ok(TIdHTTPRangeAnswer answer, std::string target, uint64_t position) {
  return {Outcome::kOk, {}, 0, std::move(answer), std::move(target), position};
}

// Refused on its head: the file as it was, the position where it was.
Outcome Refused(TIdHTTPRangeFault fault) { return {Outcome::kRange, fault, 0, std::nullopt, kBefore, kBefore.size()}; }

Outcome Failed(Outcome::Kind kind, int code, std::optional<TIdHTTPRangeAnswer> answer, std::string target,
               uint64_t position) {
  return {kind, TIdHTTPRangeFault::kNotSatisfiable, code, std::move(answer), std::move(target), position};
}

// A body of another length than its range: what came up to the range's end stays.
Outcome OtherLength(TIdHTTPRangeAnswer answer, std::string target, uint64_t position) {
  return {Outcome::kRange, TIdHTTPRangeFault::kBodyLength, 0, std::move(answer), std::move(target), position};
}

std::string Lines(const std::string& range, const std::string& ifRange = {}) {
  return "Range: " + range + "\r\n" + (ifRange.empty() ? "" : "If-Range: " + ifRange + "\r\n");
}

ConnectionScript Answers(std::string response) { return ConnectionScript().Answer(std::move(response)); }

const char* KindName(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::kOk: return "success";
    case Outcome::kRange: return "EIdHTTPRangeError";
    case Outcome::kProtocol: return "EIdHTTPProtocolException";
    case Outcome::kSocket: return "EIdSocketError";
    case Outcome::kClosed: return "EIdConnClosedGracefully";
  }
  return "?";
}

void ExpectSameAnswer(const std::optional<TIdHTTPRangeAnswer>& got, const std::optional<TIdHTTPRangeAnswer>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(got->Partial, want->Partial);
  EXPECT_EQ(got->First, want->First);
  EXPECT_EQ(got->Last, want->Last);
  EXPECT_EQ(got->CompleteLength, want->CompleteLength);
  EXPECT_EQ(got->Validator, want->Validator);
}

}  // namespace

std::vector<Case> AllCases() {
  using F = TIdHTTPRangeFault;
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  const std::string mid = kEntity.substr(10, 10);

  // A 206 with exactly the bytes asked for lands at their offset.
  add({"PartialLandsAtItsOffset", {Answers(Partial("bytes 10-19/40", 10, 19))}, Bytes(10, 19),
       Ok(Answer(true, 10, 19, 40), Placed(10, mid), 20), Lines("bytes=10-19")});
  add({"IfRangeIsSentExactly", {Answers(Partial("bytes 10-19/40", 10, 19))}, Bytes(10, 19, kValidator, 40),
       Ok(Answer(true, 10, 19, 40), Placed(10, mid), 20), Lines("bytes=10-19", "\"5f3a-28\"")});
  add({"SuffixIsTheLastBytes", {Answers(Partial("bytes 35-39/40", 35, 39))}, Suffix(5),
       Ok(Answer(true, 35, 39, 40), Placed(35, kEntity.substr(35)), 40), Lines("bytes=-5")});
  add({"SuffixLongerThanTheEntityIsAllOfIt", {Answers(Partial("bytes 0-39/40", 0, 39))}, Suffix(65536),
       Ok(Answer(true, 0, 39, 40), Placed(0, kEntity), 40), Lines("bytes=-65536")});
  add({"OpenEndToTheLastByte", {Answers(Partial("bytes 30-39/40", 30, 39))}, Bytes(30, std::nullopt),
       Ok(Answer(true, 30, 39, 40), Placed(30, kEntity.substr(30)), 40), Lines("bytes=30-")});
  add({"ChunkedPartial",
       {Answers("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/*\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\n" + mid.substr(0, 4) + "\r\n6\r\n" + mid.substr(4) + "\r\n0\r\n\r\n")},
       Bytes(10, 19), Ok(Answer(true, 10, 19, std::nullopt, L""), Placed(10, mid), 20), Lines("bytes=10-19")});
  // Without a strong ETag a Last-Modified serves when the Date says it is strong.
  add({"LastModifiedAsValidator",
       {Answers(Partial("bytes 10-19/40", 10, 19,
                        {"ETag: W/\"weak\"", "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT",
                         "Date: Mon, 14 Dec 2026 04:00:00 GMT"}))},
       Bytes(10, 19), Ok(Answer(true, 10, 19, 40, L"Tue, 01 Dec 2026 10:00:00 GMT"), Placed(10, mid), 20),
       Lines("bytes=10-19")});
  add({"LastModifiedInTheSameSecondIsNoValidator",
       {Answers(Partial("bytes 10-19/40", 10, 19,
                        {"Last-Modified: Mon, 14 Dec 2026 04:00:00 GMT", "Date: Mon, 14 Dec 2026 04:00:00 GMT"}))},
       Bytes(10, 19), Ok(Answer(true, 10, 19, 40, L""), Placed(10, mid), 20), Lines("bytes=10-19")});

  // A 200 is the whole entity: from the start, the file cut to it.
  add({"WholeEntityInstead", {Answers(Response("200 OK", {kZip, kETag}, kEntity))}, Bytes(10, 19, kValidator),
       Ok(Answer(false, 0, 39, 40), kEntity, 40), Lines("bytes=10-19", "\"5f3a-28\"")});
  add({"WholeEntityChunked",
       {Answers("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" + kEntity + "\r\n0\r\n\r\n")},
       Suffix(5), Ok(Answer(false, 0, 39, 40, L""), kEntity, 40), Lines("bytes=-5")});
  add({"WholeEntityEmpty", {Answers(Response("200 OK", {}, ""))}, Bytes(0, 9),
       Ok(Answer(false, 0, 0, 0, L""), "", 0), Lines("bytes=0-9")});

  // Anything but exactly the range asked for is refused on its head.
  add({"OtherBytes", {Answers(Partial("bytes 10-29/40", 10, 29))}, Bytes(10, 19), Refused(F::kOtherBytes),
       Lines("bytes=10-19")});
  add({"SuffixOtherBytes", {Answers(Partial("bytes 30-39/40", 30, 39))}, Suffix(5), Refused(F::kOtherBytes),
       Lines("bytes=-5")});
  add({"SuffixWithoutCompleteLength", {Answers(Partial("bytes 35-39/*", 35, 39))}, Suffix(5),
       Refused(F::kOtherBytes), Lines("bytes=-5")});
  add({"OpenEndShortOfTheEnd", {Answers(Partial("bytes 30-35/40", 30, 35))}, Bytes(30, std::nullopt),
       Refused(F::kOtherBytes), Lines("bytes=30-")});
  add({"NoContentRange", {Answers(Response("206 Partial Content", {kZip}, mid))}, Bytes(10, 19),
       Refused(F::kNoContentRange), Lines("bytes=10-19")});
  add({"MalformedContentRange", {Answers(Partial("bytes=10-19/40", 10, 19))}, Bytes(10, 19),
       Refused(F::kNoContentRange), Lines("bytes=10-19")});
  add({"Multipart",
       {Answers(Response("206 Partial Content", {"Content-Type: multipart/byteranges; boundary=QX"},
                         "--QX\r\nContent-Type: application/zip\r\nContent-Range: bytes 10-19/40\r\n\r\n" + mid +
                             "\r\n--QX--\r\n"))},
       Bytes(10, 19), Refused(F::kNoContentRange), Lines("bytes=10-19")});
  add({"CompleteLengthChanged", {Answers(Partial("bytes 10-19/41", 10, 19))}, Bytes(10, 19, kValidator, 40),
       Refused(F::kOtherEntity), Lines("bytes=10-19", "\"5f3a-28\"")});
  add({"ValidatorOtherThanIfRange", {Answers(Partial("bytes 10-19/40", 10, 19, {"ETag: \"7c01-28\""}))},
       Bytes(10, 19, kValidator), Refused(F::kOtherEntity), Lines("bytes=10-19", "\"5f3a-28\"")});
  add({"EncodedPartial", {Answers(Partial("bytes 10-19/40", 10, 19, {"Content-Encoding: gzip"}))}, Bytes(10, 19),
       Refused(F::kEncoded), Lines("bytes=10-19")});
  add({"LengthOtherThanTheRange",
       {Answers("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\nContent-Length: 11\r\n\r\n" + mid +
                "x")},
       Bytes(10, 19), Refused(F::kBodyLength), Lines("bytes=10-19")});
  add({"NotSatisfiable",
       {Answers(Response("416 Range Not Satisfiable", {"Content-Range: bytes */40"}, ""))}, Bytes(40, 49),
       Refused(F::kNotSatisfiable), Lines("bytes=40-49")});
  add({"OtherSuccess", {Answers("HTTP/1.1 204 No Content\r\n\r\n")}, Bytes(10, 19), Refused(F::kOtherStatus),
       Lines("bytes=10-19")});
  add({"NothingCanHaveAnEmptySuffix", {}, Suffix(0), Refused(F::kNotSatisfiable), ""});
  add({"NothingCanEndBeforeItStarts", {}, Bytes(10, 9), Refused(F::kNotSatisfiable), ""});
  add({"IfRangeWithALineEndIsNotSent", {}, Bytes(10, 19, L"\"a\"\r\nX-Evil: 1"), Refused(F::kNotSatisfiable), ""});
  add({"IfRangeBeyondAsciiIsNotSent", {}, Bytes(10, 19, L"\"caf\u00e9\""), Refused(F::kNotSatisfiable), ""});
  // Chunked bodies tell their length only at the end; what came stays.
  add({"ChunkedPartialShorter",
       {Answers("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\n" + mid.substr(0, 4) + "\r\n0\r\n\r\n")},
       Bytes(10, 19), OtherLength(Answer(true, 10, 19, 40, L""), Placed(10, mid.substr(0, 4)), 14),
       Lines("bytes=10-19")});
  add({"ChunkedPartialLonger",
       {Answers("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\nTransfer-Encoding: chunked\r\n\r\n"
                "c\r\n" + mid + "xy\r\n0\r\n\r\n")},
       Bytes(10, 19), OtherLength(Answer(true, 10, 19, 40, L""), Placed(10, mid), 20),
       Lines("bytes=10-19")});

  // Failures as of every download.
  add({"NotFound", {Answers(Response("404 Not Found", {}, "weg"))}, Bytes(10, 19),
       Failed(Outcome::kProtocol, 404, std::nullopt, kBefore, 50), Lines("bytes=10-19")});
  add({"RedirectIsNotFollowed", {Answers(Response("302 Found", {"Location: /qx/1.6/update.zip"}, ""))},
       Bytes(10, 19), Failed(Outcome::kProtocol, 302, std::nullopt, kBefore, 50), Lines("bytes=10-19")});

  // A transfer cut short keeps every byte that came; RangeAnswer says whose.
  add({"PartialCutShort",
       {ConnectionScript()
            .Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\n" + kETag +
                    "\r\nContent-Length: 10\r\n\r\n" + mid.substr(0, 4))
            .Close()},
       Bytes(10, 19), Failed(Outcome::kClosed, 0, Answer(true, 10, 19, 40), Placed(10, mid.substr(0, 4)), 14),
       Lines("bytes=10-19")});
  add({"PartialUntilCloseCutShort",
       {ConnectionScript()
            .Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\n\r\n" + mid.substr(0, 4))
            .Close()},
       Bytes(10, 19), Failed(Outcome::kClosed, 0, Answer(true, 10, 19, 40, L""), Placed(10, mid.substr(0, 4)), 14),
       Lines("bytes=10-19")});
  add({"WholeEntityCutShort",
       {ConnectionScript()
            .Answer("HTTP/1.1 200 OK\r\n" + kETag + "\r\nContent-Length: 40\r\n\r\n" + kEntity.substr(0, 15))
            .Close()},
       Bytes(10, 19), Failed(Outcome::kClosed, 0, Answer(false, 0, 39, 40), kEntity.substr(0, 15), 15),
       Lines("bytes=10-19")});
  add({"PartialResetInTheBody",
       {ConnectionScript()
            .Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\nContent-Length: 10\r\n\r\n" +
                    mid.substr(0, 3))
            .Stall(200)
            .Reset()},
       Bytes(10, 19), Failed(Outcome::kSocket, 10054, Answer(true, 10, 19, 40, L""), Placed(10, mid.substr(0, 3)), 13),
       Lines("bytes=10-19")});
  add({"PartialSilentInTheBody",
       {ConnectionScript()
            .Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/40\r\nContent-Length: 10\r\n\r\n" +
                    mid.substr(0, 3))
            .Stall(3000)},
       Bytes(10, 19), Failed(Outcome::kSocket, 10060, Answer(true, 10, 19, 40, L""), Placed(10, mid.substr(0, 3)), 13),
       Lines("bytes=10-19"), 300});
  add({"SilentBeforeTheHead", {ConnectionScript().ExpectRequest().Stall(3000)}, Bytes(10, 19),
       Failed(Outcome::kSocket, 10060, std::nullopt, kBefore, 50), Lines("bytes=10-19"), 300});
  return cases;
}

bool ServerResets(const Case& c) {
  for (const auto& script : c.scripts) {
    for (const auto& step : script.Steps()) {
      if (step.kind == testhttp::Step::Kind::kReset) return true;
    }
  }
  return false;
}

void Run(const Case& c, testhttp::ScriptedServer& server, const std::string& origin, const std::string& host) {
  const testsupport::ScratchDirectory scratch("qx-range-");
  const auto file = scratch.Path() / "update.zip";
  TIdHTTP http;
  http.ReadTimeoutMs = c.readTimeoutMs;
  Outcome got;
  {
    TFileStream target(Utf8ToString(file.string()), fmCreate | fmShareDenyNone);
    target.WriteBuffer(kBefore.data(), kBefore.size());
    try {
      got.answer = http.GetRange(Widen(origin + "/qx/1.5/update.zip"), c.range, target);
    } catch (const EIdHTTPRangeError& e) {
      got.kind = Outcome::kRange;
      got.fault = e.Fault();
    } catch (const EIdHTTPProtocolException& e) {
      got.kind = Outcome::kProtocol;
      got.code = e.ErrorCode;
    } catch (const EIdSocketError& e) {
      got.kind = Outcome::kSocket;
      got.code = e.LastError();
    } catch (const EIdConnClosedGracefully&) {
      got.kind = Outcome::kClosed;
    }
    if (got.kind != Outcome::kOk) got.answer = http.RangeAnswer();
    got.position = target.Position();
  }
  std::ifstream in(file, std::ios::binary);
  got.target.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

  EXPECT_STREQ(KindName(got.kind), KindName(c.expect.kind));
  EXPECT_EQ(static_cast<int>(got.fault), static_cast<int>(c.expect.fault));
  EXPECT_EQ(got.code, c.expect.code);
  ExpectSameAnswer(got.answer, c.expect.answer);
  EXPECT_EQ(got.target, c.expect.target);
  EXPECT_EQ(got.position, c.expect.position);

  http.Disconnect();
  const auto requests = server.Requests();
  if (c.rangeLines.empty()) {
    EXPECT_TRUE(requests.empty());
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, "GET /qx/1.5/update.zip HTTP/1.1\r\nHost: " + host +
                                   "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
                                   c.rangeLines + "\r\n");
}

}  // namespace range_cases
