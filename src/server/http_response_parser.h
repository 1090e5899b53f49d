#pragma once
// Reads an HTTP/1.x response from the bytes of a connection, fed in pieces as
// they arrive. Pure code without sockets; every malformed or oversized input
// ends in an exception, never in unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// What is wrong with a response.
enum class ResponseFault {
  kClosedEarly,                // the connection ended before the response was complete
  kNoStatusLine,               // something other than an HTTP/1.x status line
  kLineTooLong,                // a line beyond ParserLimits::maxLine
  kHeadTooLarge,               // the head, or the trailer, beyond ParserLimits::maxHeader
  kBadHeaderLine,              // no field name and colon, or a fold without a field
  kBadContentLength,           // a Content-Length that is no decimal number
  kConflictingContentLengths,  // Content-Length values that differ
  kBadChunkSize,               // a chunk-size line that is no hexadecimal number
  kChunkWithoutLineEnd,        // chunk data not followed by its line end
};

// The parser's failure; the client words it for the user.
class ResponseError : public std::exception {
 public:
  explicit ResponseError(ResponseFault fault) : fault_(fault) {}
  ResponseFault Fault() const noexcept { return fault_; }
  // The fault's name, e.g. "kBadChunkSize".
  const char* what() const noexcept override;

 private:
  ResponseFault fault_;
};

struct HeaderField {
  std::string name;
  std::string value;  // surrounding blanks removed
};

struct ResponseHead {
  std::string statusLine;  // as received, without its line end
  int minorVersion = 1;    // HTTP/1.x
  int statusCode = 0;
  std::vector<HeaderField> fields;

  // The first field of that name (letter case does not matter), or nullptr.
  const std::string* Find(std::string_view name) const;
  // Every field of that name, in the order received.
  std::vector<std::string_view> FindAll(std::string_view name) const;
};

struct ParserLimits {
  size_t maxLine = 8 * 1024;     // status line, header line, chunk-size line, trailer line
  size_t maxHeader = 64 * 1024;  // the whole header (interim 1xx answers included); also the trailer
};

enum class BodyFraming { kNone, kContentLength, kChunked, kUntilClose };

// Where the bytes of the body go.
class BodySink {
 public:
  // The head of a success, told after its announced length and before its
  // body.
  virtual void OnSuccessHead(const ResponseHead& head, BodyFraming framing) {
    (void)head;
    (void)framing;
  }
  // The length the head announces (Content-Length), told before the body.
  virtual void OnAnnouncedLength(uint64_t length) { (void)length; }
  virtual void OnBody(const char* data, size_t size) = 0;

 protected:
  ~BodySink() = default;
};

class ResponseParser {
 public:
  enum class Phase { kHead, kBody, kComplete };

  explicit ResponseParser(ParserLimits limits = {});

  // Consumes bytes and returns how many it took. It stops right after the
  // final head, so that the caller can look at Head() and choose where the
  // body goes, and at the end of the response; bytes after that are not taken.
  // Body bytes go to sink (dropped when sink is nullptr). Interim 1xx answers
  // are skipped. Raises ResponseError for malformed or oversized input.
  size_t Feed(const char* data, size_t size, BodySink* sink);

  // The update host closed the connection: ends a body delimited by the
  // close; raises ResponseError when the response is incomplete
  // (kClosedEarly, or kNoStatusLine for a line that can be no status line).
  void FeedEnd();

  Phase phase() const { return phase_; }
  // Valid from the body phase on.
  const ResponseHead& Head() const { return head_; }
  BodyFraming Framing() const { return framing_; }
  // The body's length when the head announces it (Content-Length), else 0.
  uint64_t AnnouncedLength() const { return announced_; }
  // Whether the response lets the connection stay open for the next request.
  bool KeepAlive() const { return keepAlive_; }

 private:
  enum class ChunkState { kSize, kData, kDataEnd, kDataEndLf, kTrailer };

  size_t FeedHead(const char* data, size_t size);
  void CheckStatusLineStart(const char* data, size_t size) const;
  size_t FeedChunked(const char* data, size_t size, BodySink* sink);
  // Takes bytes up to and including a line feed into line_; true when the
  // line is complete (without its line end then).
  bool TakeLine(const char* data, size_t size, size_t& used, size_t& budget);
  void HeadLine(std::string& line);
  void StatusLine(const std::string& line);
  void HeaderLine(const std::string& line);
  void EndOfHead();
  void ChunkSizeLine(const std::string& line);

  ParserLimits limits_;
  Phase phase_ = Phase::kHead;
  bool haveStatusLine_ = false;
  std::string line_;
  size_t headBudget_;
  ResponseHead head_;
  BodyFraming framing_ = BodyFraming::kNone;
  bool keepAlive_ = false;
  uint64_t remaining_ = 0;  // bytes left of the body or of the current chunk
  uint64_t announced_ = 0;
  ChunkState chunk_ = ChunkState::kSize;
  size_t trailerBudget_ = 0;
};

}  // namespace http
