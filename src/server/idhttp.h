#pragma once
// The HTTP client of the update server access, in the shape of the platform
// component the status window carries as IdHTTP1: its settings as members,
// Get for a text and Get into a stream. One connection is kept open between
// requests while the update host allows it, and the cookies of the run are
// sent back with later requests.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/classes.h"
#include "framework/text.h"
#include "server/cookie_jar.h"
#include "server/exceptions.h"
#include "server/http_response_parser.h"
#include "server/proxy.h"
#include "server/proxy_auth.h"
#include "server/socket.h"
#include "server/url.h"

enum TIdHTTPProtocolVersion { pv1_0, pv1_1 };

// What the request says about itself: sent as its Accept and User-Agent
// headers. The updater sends no credentials and no body, so its requests
// carry none of those headers; only a proxy that asks for authentication gets
// its Proxy-Authorization, and only GetRange asks for a range.
struct TIdHTTPRequest {
  String Accept = L"text/html, */*";
  String UserAgent = L"Mozilla/3.0 (compatible; Indy Library)";
};

// The bytes GetRange asks for: "bytes=First-Last", "bytes=First-" without
// Last, or the last First bytes ("bytes=-First") with Suffix.
struct TIdHTTPRange {
  uint64_t First = 0;            // the first byte; with Suffix: how many of the last bytes
  std::optional<uint64_t> Last;  // the last byte, inclusive; none: to the end
  bool Suffix = false;
  // Sent as If-Range: a validator an earlier answer gave (Validator below),
  // so that a changed entity comes whole (200) instead of as a piece of
  // another one. Empty: none sent; one that is not printable ASCII is
  // refused (kNotSatisfiable) before anything is sent.
  String IfRange;
  // The entity's complete length as an earlier answer gave it; a 206 that
  // names another fails with kOtherEntity. None: not checked.
  std::optional<uint64_t> CompleteLength;
};

// What GetRange received.
struct TIdHTTPRangeAnswer {
  // True: a 206 holding exactly the bytes asked for, First..Last. False: a
  // 200, the whole entity, First = 0 and Last its last byte (0 when empty).
  bool Partial = false;
  uint64_t First = 0;
  uint64_t Last = 0;
  // The entity's length: Content-Range's complete length of a 206 (none for
  // "*"), the body's length of a 200.
  std::optional<uint64_t> CompleteLength;
  // The response's strong ETag as it stood, else its Last-Modified when that
  // is a strong validator (Date at least a second later); empty: none, or
  // one that could not be sent back exactly. Sent back as
  // TIdHTTPRange::IfRange.
  String Validator;
};

class TIdHTTP {
 public:
  TIdHTTP();
  ~TIdHTTP();  // closes the connection
  TIdHTTP(const TIdHTTP&) = delete;
  TIdHTTP& operator=(const TIdHTTP&) = delete;

  bool AllowCookies = true;
  TIdHTTPRequest Request;
  static constexpr TIdHTTPProtocolVersion ProtocolVersion = pv1_1;  // named in the request line

  // Time limits of our own. Running into one is socket error 10060. Changed
  // only by tests.
  int ConnectTimeoutMs = 30'000;  // for the connection to be made, and again for its TLS handshake
  int ReadTimeoutMs = 60'000;     // for the update host to send the next byte
  int HeadTimeoutMs = 60'000;     // for the whole response head, from the request on
  int TextTimeoutMs = 60'000;     // for the whole answer of Get(url), head and body
  // Get(url, target) fails when less than PaceBytes arrive within any
  // PaceWindowMs, from the request on.
  int PaceWindowMs = 60'000;
  uint64_t PaceBytes = 60u << 10;
  // A PEM file of CA certificates trusted for https besides the system's,
  // by this client alone; empty: the system's alone. The updater leaves it
  // empty; update-publish verify --ca sets it.
  String ExtraRootCertificates;

  // The body of a successful response as text, decoded by the charset of its
  // Content-Type. Raises EIdHTTPProtocolException for every status outside
  // 200..299, EIdSocketError, EIdConnClosedGracefully, EIdTLSError (and its
  // EIdTLSCertificateError) for https, and EIdException for a malformed
  // response.
  String Get(const String& url);
  // The body of a successful response written into target as it arrives;
  // the body of a failure never reaches it. The disk that holds target is
  // never left with less than kMinDiskFree bytes free: a body announced
  // larger than that allows fails before its first byte, any other once it
  // would go below (EStreamError).
  void Get(const String& url, TStream& target);
  // A GET with Range (and If-Range) under every limit of Get(url, target).
  // A 206 whose single Content-Range names exactly the bytes asked for (for
  // a suffix: the last First bytes, or the whole entity when it is shorter)
  // is written into target at offset First; a 200 is the whole entity,
  // written from offset 0 with target cut to it. Raises EIdHTTPRangeError
  // for a 416, a 206 that is not exactly that range (multipart/byteranges,
  // no or a malformed Content-Range, other bytes, another complete length or
  // validator, an encoded body, a body of another length) and any other 2xx,
  // all on the head, before a byte reaches target (a chunked body that turns
  // out longer or shorter: once it does, with what fits the range written);
  // everything else as Get(url, target).
  // A transfer cut short raises as Get does and leaves every byte that
  // arrived in target, its Position after the last one.
  TIdHTTPRangeAnswer GetRange(const String& url, const TIdHTTPRange& range, TStream& target);
  // What the last GetRange's answer is, as far as its head tells: set once
  // the head of a 200 or of a fitting 206 is in, so that after a transfer
  // cut short the caller knows whose bytes target holds (Validator for the
  // If-Range of the rest; a cut 200's CompleteLength from its
  // Content-Length, none without one). None until then.
  const std::optional<TIdHTTPRangeAnswer>& RangeAnswer() const { return rangeAnswer_; }

  void Disconnect() noexcept;
  bool Connected() const { return connection_ != nullptr; }
  // The head of the last response; empty before the first.
  const http::ResponseHead& Response() const { return response_; }
  const http::CookieJar& Cookies() const { return cookies_; }

  // The largest text Get(url) returns; a longer body fails as too large.
  static constexpr size_t kMaxTextBody = 4096;
  // The most of a failure's body kept; the rest is not read.
  static constexpr size_t kMaxErrorBody = 64u << 10;
  // The free space a download leaves at least on its target's disk.
  static constexpr uint64_t kMinDiskFree = 64u << 20;

 private:
  // One request and its answer, within the limits of a text answer
  // (textAnswer) or of a download.
  // With range, a request for those bytes.
  void Perform(const String& url, http::BodySink& successSink, bool textAnswer,
               const TIdHTTPRange* range = nullptr);
  void PerformOnce(const http::Url& address, http::BodySink& successSink, bool textAnswer,
                   const TIdHTTPRange* range);
  // One request and its answer on the open connection.
  class Exchange;
  void Reconnect(const http::Url& address);
  // The proxy for address, found once per update location.
  void Route(const http::Url& address);
  std::unique_ptr<net::Stream> OpenTunnel(const http::Url& address);
  // After a 407 from the proxy: whether the request can go again with an answer.
  bool AnswerProxyChallenge(const http::Url& address, const EIdHTTPProtocolException& failure);

  // The plain TCP connection, or TLS over it for https.
  std::unique_ptr<net::Stream> connection_;
  bool connectedSecure_ = false;
  std::string connectedHost_;
  uint16_t connectedPort_ = 0;
  std::string routedLocation_;         // scheme, host and port that proxy_ was found for
  std::optional<http::Proxy> proxy_;   // none: direct
  std::unique_ptr<http::ProxyAuthenticator> proxyAuth_;
  std::string proxyAuthorization_;     // sent with requests in absolute form
  bool keepAlive_ = false;
  http::ResponseHead response_;
  std::optional<TIdHTTPRangeAnswer> rangeAnswer_;
  http::CookieJar cookies_;
  std::unique_ptr<char[]> buffer_;
};
