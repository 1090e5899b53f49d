#include "server/idhttp.h"

#include <chrono>

#include "server/disk_floor.h"
#include "server/response_faults.h"
#include "server/http_request.h"
#include "server/proxy_logon.h"
#include "server/proxy_tunnel.h"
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

// A reused connection that the update host has dropped meanwhile.
bool IsConnectionDropped(const EIdSocketError& error) {
  const int number = error.LastError();
  return number == socket_errors::kConnectionReset || number == socket_errors::kConnectionAborted ||
         number == socket_errors::kNetworkReset || number == socket_errors::kShutDown ||
         number == socket_errors::kNotConnected;
}

}  // namespace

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
    connection_ = net::OpenTls(std::move(transport), address.host, ConnectTimeoutMs);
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

void TIdHTTP::Perform(const String& url, http::BodySink& successSink, bool textAnswer) {
  const http::Url address = http::ParseUrl(url);
  Route(address);
  for (;;) {
    try {
      PerformOnce(address, successSink, textAnswer);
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

void TIdHTTP::PerformOnce(const http::Url& address, http::BodySink& successSink, bool textAnswer) {
  const bool reusable = connection_ && keepAlive_ && connectedSecure_ == address.secure &&
                        connectedHost_ == address.host && connectedPort_ == address.port &&
                        connection_->StillUsable();
  if (!reusable) Reconnect(address);
  // The update host may close an idle connection just as we send on it; a
  // reused connection that ends before the first byte of the answer is
  // opened again and the request sent once more (a GET can be repeated).
  if (Exchange(address, successSink, textAnswer, reusable)) return;
  Reconnect(address);
  Exchange(address, successSink, textAnswer, false);
}

bool TIdHTTP::Exchange(const http::Url& address, http::BodySink& successSink, bool textAnswer,
                       bool retryIfSilent) {
  keepAlive_ = false;  // until a complete response allows it again

  http::RequestSettings settings;
  settings.accept = http::ToAscii(Request.Accept);
  settings.userAgent = http::ToAscii(Request.UserAgent);
  settings.protocolVersion = ProtocolVersion == pv1_1 ? "1.1" : "1.0";
  if (AllowCookies) settings.cookie = cookies_.HeaderFor(address.host, address.target, SecondsNow(), address.secure);
  if (proxy_ && !address.secure) {
    settings.absoluteForm = true;
    settings.proxyAuthorization = proxyAuthorization_;
  }
  const std::string request = http::BuildGetRequest(address, settings);

  response_ = http::ResponseHead{};
  http::ResponseParser parser;
  BoundedSink failureBody(kMaxErrorBody);
  http::BodySink* sink = nullptr;
  bool success = false;
  bool strayBytes = false;

  // Where the body goes is decided once the head is in.
  auto headArrived = [&] {
    response_ = parser.Head();
    if (AllowCookies) {
      const int64_t now = SecondsNow();
      for (std::string_view value : response_.FindAll("Set-Cookie")) {
        cookies_.Store(value, address.host, address.target, now);
      }
    }
    success = response_.statusCode >= 200 && response_.statusCode <= 299;
    sink = success ? &successSink : &failureBody;
    // A failure's body is kept only in part, whatever its length.
    if (success && parser.Framing() == http::BodyFraming::kContentLength) {
      successSink.OnAnnouncedLength(parser.AnnouncedLength());
    }
  };
  auto failure = [&] {
    return EIdHTTPProtocolException(BytesToString(response_.statusLine), response_.statusCode,
                                    http::DecodeBody(failureBody.Bytes(), response_.Find("Content-Type")));
  };

  http::TransferLimitSettings limitSettings;
  limitSettings.readTimeoutMs = ReadTimeoutMs;
  limitSettings.headTimeoutMs = HeadTimeoutMs;
  if (textAnswer) {
    limitSettings.answerTimeoutMs = TextTimeoutMs;
  } else {
    limitSettings.paceWindowMs = PaceWindowMs;
    limitSettings.paceBytes = PaceBytes;
  }
  http::TransferLimits limits(limitSettings, http::MonotonicMs());

  bool answered = false;
  try {
    connection_->SendAll(request.data(), request.size(), ReadTimeoutMs);
    char* buffer = buffer_.get();
    while (parser.phase() != http::ResponseParser::Phase::kComplete) {
      const bool headComplete = parser.phase() != http::ResponseParser::Phase::kHead;
      const int waitMs = limits.NextWaitMs(http::MonotonicMs(), headComplete);
      const size_t received = connection_->Receive(buffer, kReceiveBufferSize, waitMs);
      limits.Received(http::MonotonicMs(), received);
      if (received == 0) {
        if (!answered && retryIfSilent) {
          Disconnect();
          return false;
        }
        // TLS without its close_notify: cut off, whatever the framing says.
        if (!connection_->EndedByPeer()) throw EIdConnClosedGracefully();
        FeedEnd(parser);
        break;
      }
      answered = true;
      size_t offset = 0;
      while (offset < received && parser.phase() != http::ResponseParser::Phase::kComplete) {
        const bool inHead = parser.phase() == http::ResponseParser::Phase::kHead;
        offset += Feed(parser, buffer + offset, received - offset, sink);
        if (inHead && parser.phase() != http::ResponseParser::Phase::kHead) headArrived();
      }
      // Bytes beyond the response: the connection is out of step, do not reuse it.
      if (offset < received) strayBytes = true;
    }
  } catch (const EIdSocketError& error) {
    Disconnect();
    if (!answered && retryIfSilent && IsConnectionDropped(error)) return false;
    throw;
  } catch (const EIdException&) {
    Disconnect();
    // A failure answer that breaks off is still reported as that answer.
    if (sink != nullptr && !success) throw failure();
    throw;
  } catch (...) {
    Disconnect();
    throw;
  }

  keepAlive_ = parser.KeepAlive() && !strayBytes;
  if (!keepAlive_) Disconnect();
  if (!success) throw failure();
  return true;
}
