#include "server/idhttp.h"

#include <algorithm>
#include <chrono>

#include "server/byte_range.h"
#include "server/disk_floor.h"
#include "server/http_request.h"
#include "server/proxy_logon.h"
#include "server/proxy_tunnel.h"
#include "server/range_body.h"
#include "server/response_faults.h"
#include "server/socket_errors.h"
#include "server/text_decoding.h"
#include "server/tls_connection.h"
#include "server/transfer_limits.h"
#include "server/url.h"

namespace {

// Bytes taken off the connection at a time: the body passes through this
// buffer on its way to the target, so memory does not grow with the body.
constexpr size_t kReceiveBufferSize = 256 * 1024;

int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Collects a body in memory up to a limit; beyond it keeps what fits and
// fails, so that the rest is not read.
class BoundedSink : public http::BodySink {
 public:
  explicit BoundedSink(size_t limit) : limit_(limit) {}
  void OnAnnouncedLength(uint64_t length) override {
    if (length > limit_) RaiseTooLarge();
  }
  void OnBody(const char* data, size_t size) override {
    const size_t room = limit_ - bytes_.size();
    bytes_.append(data, size < room ? size : room);
    if (size > room) RaiseTooLarge();
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  [[noreturn]] static void RaiseTooLarge() { throw EIdException(L"Die Antwort des Update-Servers ist zu groß."); }
  size_t limit_;
  std::string bytes_;
};

http::ByteRange AsByteRange(const TIdHTTPRange& range) { return {range.First, range.Last, range.Suffix}; }

// A reused connection that the update host has dropped meanwhile.
bool IsConnectionDropped(const EIdSocketError& error) {
  const int number = error.LastError();
  return number == socket_errors::kConnectionReset || number == socket_errors::kConnectionAborted ||
         number == socket_errors::kNetworkReset || number == socket_errors::kShutDown ||
         number == socket_errors::kNotConnected;
}

// Disconnects unless dismissed: a connection whose exchange broke off is in
// no state to carry another request.
class DisconnectOnFailure {
 public:
  explicit DisconnectOnFailure(TIdHTTP& client) : client_(&client) {}
  ~DisconnectOnFailure() {
    if (client_ != nullptr) client_->Disconnect();
  }
  DisconnectOnFailure(const DisconnectOnFailure&) = delete;
  DisconnectOnFailure& operator=(const DisconnectOnFailure&) = delete;
  void Dismiss() { client_ = nullptr; }

 private:
  TIdHTTP* client_;
};

}  // namespace

// One request and its answer on the open connection, as named steps: send
// the request, take the answer off the connection piece by piece into the
// parser, send the body where the head says it belongs, and settle what
// becomes of the connection.
class TIdHTTP::Exchange {
 public:
  Exchange(TIdHTTP& client, const http::Url& address, http::BodySink& successSink, bool textAnswer,
           const TIdHTTPRange* range)
      : client_(client),
        address_(address),
        range_(range),
        successSink_(successSink),
        failureBody_(kMaxErrorBody),
        limits_(LimitSettings(client, textAnswer), http::MonotonicMs()) {}

  // With retryIfSilent, a connection that ends before any byte of the answer
  // gives false.
  bool Run(bool retryIfSilent) {
    DisconnectOnFailure guard(client_);
    client_.keepAlive_ = false;  // until a complete response allows it again
    const std::string request = Request();
    client_.response_ = http::ResponseHead{};
    try {
      client_.connection_->SendAll(request.data(), request.size(), client_.ReadTimeoutMs);
      while (parser_.phase() != http::ResponseParser::Phase::kComplete) {
        const size_t received = Receive();
        if (received == 0) {
          if (!answered_ && retryIfSilent) return false;
          End();
          break;
        }
        answered_ = true;
        Take(received);
      }
    } catch (const EIdSocketError& error) {
      if (!answered_ && retryIfSilent && IsConnectionDropped(error)) return false;
      throw;
    } catch (const EIdException&) {
      // A failure answer that breaks off is still reported as that answer.
      if (sink_ != nullptr && !success_) throw Failure();
      throw;
    }
    guard.Dismiss();
    Settle();
    return true;
  }

 private:
  static http::TransferLimitSettings LimitSettings(const TIdHTTP& client, bool textAnswer) {
    http::TransferLimitSettings settings;
    settings.readTimeoutMs = client.ReadTimeoutMs;
    settings.headTimeoutMs = client.HeadTimeoutMs;
    if (textAnswer) {
      settings.answerTimeoutMs = client.TextTimeoutMs;
    } else {
      settings.paceWindowMs = client.PaceWindowMs;
      settings.paceBytes = client.PaceBytes;
    }
    return settings;
  }

  std::string Request() const {
    http::RequestSettings settings;
    settings.accept = http::ToAscii(client_.Request.Accept);
    settings.userAgent = http::ToAscii(client_.Request.UserAgent);
    settings.protocolVersion = ProtocolVersion == pv1_1 ? "1.1" : "1.0";
    if (client_.AllowCookies) {
      settings.cookie = client_.cookies_.HeaderFor(address_.host, address_.target, SecondsNow(), address_.secure);
    }
    if (client_.proxy_ && !address_.secure) {
      settings.absoluteForm = true;
      settings.proxyAuthorization = client_.proxyAuthorization_;
    }
    if (range_ != nullptr) {
      settings.range = http::RangeValue(AsByteRange(*range_));
      settings.ifRange = http::ToAscii(range_->IfRange);
    }
    return http::BuildGetRequest(address_, settings);
  }

  // The next bytes within the time limits; 0 once the connection has ended.
  size_t Receive() {
    const bool headComplete = parser_.phase() != http::ResponseParser::Phase::kHead;
    const int waitMs = limits_.NextWaitMs(http::MonotonicMs(), headComplete);
    const size_t received = client_.connection_->Receive(client_.buffer_.get(), kReceiveBufferSize, waitMs);
    limits_.Received(http::MonotonicMs(), received);
    return received;
  }

  void Take(size_t received) {
    const char* buffer = client_.buffer_.get();
    size_t offset = 0;
    while (offset < received && parser_.phase() != http::ResponseParser::Phase::kComplete) {
      const bool inHead = parser_.phase() == http::ResponseParser::Phase::kHead;
      offset += Feed(parser_, buffer + offset, received - offset, sink_);
      if (inHead && parser_.phase() != http::ResponseParser::Phase::kHead) HeadArrived();
    }
    // Bytes beyond the response: the connection is out of step, do not reuse it.
    if (offset < received) strayBytes_ = true;
  }

  // The connection has ended; TLS without its close_notify was cut off,
  // whatever the framing says.
  void End() {
    if (!client_.connection_->EndedByPeer()) throw EIdConnClosedGracefully();
    FeedEnd(parser_);
  }

  // Where the body goes is decided once the head is in.
  void HeadArrived() {
    client_.response_ = parser_.Head();
    if (client_.AllowCookies) {
      const int64_t now = SecondsNow();
      for (std::string_view value : client_.response_.FindAll("Set-Cookie")) {
        client_.cookies_.Store(value, address_.host, address_.target, now);
      }
    }
    success_ = client_.response_.statusCode >= 200 && client_.response_.statusCode <= 299;
    sink_ = success_ ? &successSink_ : &failureBody_;
    // A failure's body is kept only in part, whatever its length.
    if (success_ && parser_.Framing() == http::BodyFraming::kContentLength) {
      successSink_.OnAnnouncedLength(parser_.AnnouncedLength());
    }
    if (success_) successSink_.OnSuccessHead(client_.response_, parser_.Framing());
  }

  // A complete response: the connection stays open if it allows, and a
  // failure answer is raised.
  void Settle() {
    client_.keepAlive_ = parser_.KeepAlive() && !strayBytes_;
    if (!client_.keepAlive_) client_.Disconnect();
    if (!success_) throw Failure();
  }

  EIdHTTPProtocolException Failure() const {
    const http::ResponseHead& head = client_.response_;
    return EIdHTTPProtocolException(BytesToString(head.statusLine), head.statusCode,
                                    http::DecodeBody(failureBody_.Bytes(), head.Find("Content-Type")));
  }

  TIdHTTP& client_;
  const http::Url& address_;
  const TIdHTTPRange* range_;  // none: the whole resource
  http::BodySink& successSink_;
  BoundedSink failureBody_;
  http::TransferLimits limits_;
  http::ResponseParser parser_;
  http::BodySink* sink_ = nullptr;  // none until the head is in
  bool success_ = false;
  bool answered_ = false;    // some byte of the answer has come
  bool strayBytes_ = false;  // bytes came after the response
};

TIdHTTP::TIdHTTP() : buffer_(new char[kReceiveBufferSize]) {}

TIdHTTP::~TIdHTTP() { Disconnect(); }

void TIdHTTP::Disconnect() noexcept {
  connection_.reset();
  connectedSecure_ = false;
  keepAlive_ = false;
}

String TIdHTTP::Get(const String& url) {
  BoundedSink body(kMaxTextBody);
  Perform(url, body, true);
  return http::DecodeBody(body.Bytes(), response_.Find("Content-Type"));
}

void TIdHTTP::Get(const String& url, TStream& target) {
  http::DiskFloorSink body(target, kMinDiskFree);
  Perform(url, body, false);
}

TIdHTTPRangeAnswer TIdHTTP::GetRange(const String& url, const TIdHTTPRange& range, TStream& target) {
  rangeAnswer_.reset();
  const http::ByteRange asked = AsByteRange(range);
  // An If-Range that cannot go out exactly as it stands would never match.
  const bool ifRangeSendable = std::all_of(range.IfRange.begin(), range.IfRange.end(),
                                           [](wchar_t c) { return c >= 0x20 && c < 0x7F; });
  if (!http::CanBeSatisfied(asked) || !ifRangeSendable) throw EIdHTTPRangeError(TIdHTTPRangeFault::kNotSatisfiable);
  http::RangeBodySink body(target, kMinDiskFree, asked, range.CompleteLength, http::ToAscii(range.IfRange));
  // Whose bytes target holds, whether or not the body arrives whole.
  auto describe = [&](bool complete) {
    if (!body.HeadTaken()) return;
    TIdHTTPRangeAnswer answer;
    answer.Partial = body.Partial();
    if (answer.Partial) {
      answer.First = body.Range().first;
      answer.Last = body.Range().last;
      answer.CompleteLength = body.Range().complete;
    } else {
      answer.CompleteLength = complete ? std::optional<uint64_t>(body.Received()) : body.Announced();
      answer.Last = answer.CompleteLength.value_or(0) > 0 ? *answer.CompleteLength - 1 : 0;
    }
    answer.Validator = BytesToString(http::StrongValidator(response_));
    rangeAnswer_ = answer;
  };
  try {
    Perform(url, body, false, &range);
    body.Finish();
  } catch (const EIdHTTPProtocolException& failure) {
    if (failure.ErrorCode == 416) throw EIdHTTPRangeError(TIdHTTPRangeFault::kNotSatisfiable);
    throw;
  } catch (...) {
    describe(false);
    throw;
  }
  describe(true);
  return *rangeAnswer_;
}

void TIdHTTP::Route(const http::Url& address) {
  const std::string location = (address.secure ? "https://" : "http://") + address.HostHeader();
  if (location == routedLocation_) return;
  Disconnect();
  routedLocation_ = location;
  proxy_ = http::FindProxy(address, ConnectTimeoutMs);
  proxyAuth_ = proxy_ ? std::make_unique<http::ProxyAuthenticator>(*proxy_, http::OpenProxyLogon()) : nullptr;
  proxyAuthorization_.clear();
}

std::unique_ptr<net::Stream> TIdHTTP::OpenTunnel(const http::Url& address) {
  http::TunnelSettings settings;
  settings.userAgent = http::ToAscii(Request.UserAgent);
  settings.limits.readTimeoutMs = ReadTimeoutMs;
  settings.limits.headTimeoutMs = HeadTimeoutMs;
  settings.limits.answerTimeoutMs = TextTimeoutMs;
  settings.sendTimeoutMs = ReadTimeoutMs;
  settings.maxFailureBody = kMaxErrorBody;
  auto connectToProxy = [&]() -> std::unique_ptr<net::Stream> {
    return std::make_unique<net::Connection>(net::Connection::Open(proxy_->host, proxy_->port, ConnectTimeoutMs));
  };
  return http::OpenTunnel(connectToProxy, address, settings, *proxyAuth_, response_);
}

void TIdHTTP::Reconnect(const http::Url& address) {
  Disconnect();
  std::unique_ptr<net::Stream> transport;
  if (proxy_ && address.secure) {
    transport = OpenTunnel(address);
  } else {
    const std::string& host = proxy_ ? proxy_->host : address.host;
    const uint16_t port = proxy_ ? proxy_->port : address.port;
    transport = std::make_unique<net::Connection>(net::Connection::Open(host, port, ConnectTimeoutMs));
  }
  if (address.secure) {
    connection_ = net::OpenTls(std::move(transport), address.host, ConnectTimeoutMs, ExtraRootCertificates);
  } else {
    connection_ = std::move(transport);
  }
  connectedSecure_ = address.secure;
  connectedHost_ = address.host;
  connectedPort_ = address.port;
}

bool TIdHTTP::AnswerProxyChallenge(const http::Url& address, const EIdHTTPProtocolException& failure) {
  // Over https the proxy's 407 comes in answer to CONNECT, which the tunnel
  // answers itself; a 407 inside TLS is the update host's.
  if (failure.ErrorCode != 407 || !proxy_ || address.secure) return false;
  proxyAuthorization_ = proxyAuth_->Answer(response_);
  return !proxyAuthorization_.empty();
}

void TIdHTTP::Perform(const String& url, http::BodySink& successSink, bool textAnswer, const TIdHTTPRange* range) {
  const http::Url address = http::ParseUrl(url);
  Route(address);
  for (;;) {
    try {
      PerformOnce(address, successSink, textAnswer, range);
      if (proxyAuth_) {
        if (!proxyAuth_->EveryRequest()) proxyAuthorization_.clear();
        proxyAuth_->Succeeded();
      }
      return;
    } catch (const EIdHTTPProtocolException& failure) {
      if (!AnswerProxyChallenge(address, failure)) throw;
    }
  }
}

void TIdHTTP::PerformOnce(const http::Url& address, http::BodySink& successSink, bool textAnswer,
                          const TIdHTTPRange* range) {
  const bool reusable = connection_ && keepAlive_ && connectedSecure_ == address.secure &&
                        connectedHost_ == address.host && connectedPort_ == address.port &&
                        connection_->StillUsable();
  if (!reusable) Reconnect(address);
  // The update host may close an idle connection just as we send on it; a
  // reused connection that ends before the first byte of the answer is
  // opened again and the request sent once more (a GET can be repeated).
  if (Exchange(*this, address, successSink, textAnswer, range).Run(reusable)) return;
  Reconnect(address);
  Exchange(*this, address, successSink, textAnswer, range).Run(false);
}
