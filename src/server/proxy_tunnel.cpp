/*
 * Opens the tunnel to an https update host through a proxy. BuildConnectRequest forms each
 * CONNECT, ExchangeConnect sends it and reads the proxy's answer through the response parser under
 * the tunnel's transfer limits, and OpenTunnel repeats that exchange for as long as a 407 can be
 * answered. On a 2xx the proxy stream itself is handed back, with nothing read past the answer's
 * head, so TLS can start on it directly.
 */
#include "server/proxy_tunnel.h"

#include <utility>

#include "framework/text.h"
#include "server/exceptions.h"
#include "server/response_faults.h"
#include "server/text_decoding.h"

namespace http {

namespace {

// Size of each read from the proxy.
constexpr size_t kChunk = 4096;

// Keeps at most limit_ bytes of a failure's body and then stops the reading. With a limit of 10, 6
// bytes held and 8 arriving, room is 4: those 4 are kept and Full is thrown. With a limit of 0,
// any non-empty piece throws. A piece that exactly fills the room does not throw.
class FailureBody : public BodySink {
 public:
  explicit FailureBody(size_t limit) : limit_(limit) {}
  void OnBody(const char* data, size_t size) override {
    const size_t room = limit_ - bytes_.size();
    bytes_.append(data, size < room ? size : room);
    if (size > room) throw Full{};
  }
  struct Full {};
  std::string bytes_;

 private:
  size_t limit_;
};

// keepAlive: whether the same connection can carry the next CONNECT. It stays false when the body
// was cut off or the answer ended with the connection.
struct ConnectAnswer {
  ResponseHead head;
  std::string body;
  bool keepAlive = false;
};

bool Success(const ResponseHead& head) { return head.statusCode >= 200 && head.statusCode <= 299; }

// One CONNECT and the proxy's answer: for a success only its head, for a
// failure its head and the start of its body.
ConnectAnswer ExchangeConnect(net::Stream& proxy, const std::string& request, const TunnelSettings& settings) {
  TransferLimits limits(settings.limits, MonotonicMs());
  proxy.SendAll(request.data(), request.size(), settings.sendTimeoutMs);
  ResponseParser parser;
  FailureBody body(settings.maxFailureBody);
  ConnectAnswer answer;
  char buffer[kChunk];
  try {
    // A zero-byte read means the proxy closed. FeedEnd then settles the answer or raises, for
    // example when the head was incomplete.
    while (parser.phase() != ResponseParser::Phase::kComplete) {
      const bool inHead = parser.phase() == ResponseParser::Phase::kHead;
      const size_t received = proxy.Receive(buffer, sizeof buffer, limits.NextWaitMs(MonotonicMs(), !inHead));
      limits.Received(MonotonicMs(), received);
      if (received == 0) {
        FeedEnd(parser);
        break;
      }
      size_t offset = 0;
      while (offset < received && parser.phase() != ResponseParser::Phase::kComplete) {
        const bool wasHead = parser.phase() == ResponseParser::Phase::kHead;
        offset += Feed(parser, buffer + offset, received - offset, &body);
        // Checked only on the step that ends the head, so a 2xx returns before any of its body is
        // fed to the parser.
        if (wasHead && parser.phase() != ResponseParser::Phase::kHead && Success(parser.Head())) {
          // The tunnel begins after the head; the update host speaks first
          // only once our TLS handshake has begun, so nothing may follow.
          if (offset < received) throw EIdTLSError();
          answer.head = parser.Head();
          answer.keepAlive = true;
          return answer;
        }
      }
      if (offset < received) break;  // bytes beyond the answer: do not reuse
    }
    // Not reached when Full is thrown. keepAlive then stays false, because the rest of that body
    // is still unread on the connection.
    answer.keepAlive = parser.phase() == ResponseParser::Phase::kComplete && parser.KeepAlive();
  } catch (const FailureBody::Full&) {
  }
  answer.head = parser.Head();
  answer.body = std::move(body.bytes_);
  return answer;
}

}  // namespace

std::string BuildConnectRequest(const Url& location, const std::string& userAgent,
                                const std::string& proxyAuthorization) {
  // The port is always written, even 443: a host example.org with port 443 gives "CONNECT
  // example.org:443 HTTP/1.1".
  const std::string authority = location.host + ":" + std::to_string(location.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
  request += "Host: " + authority + "\r\n";
  request += "User-Agent: " + userAgent + "\r\n";
  if (!proxyAuthorization.empty()) request += "Proxy-Authorization: " + proxyAuthorization + "\r\n";
  request += "\r\n";
  return request;
}

std::unique_ptr<net::Stream> OpenTunnel(const std::function<std::unique_ptr<net::Stream>()>& connectToProxy,
                                        const Url& location, const TunnelSettings& settings,
                                        ProxyAuthenticator& authenticator, ResponseHead& lastHead) {
  // One connection serves every round until the proxy will not keep it. lastHead is set in each
  // round, so a caller that catches a raise still sees the last head.
  std::unique_ptr<net::Stream> proxy = connectToProxy();
  std::string authorization;
  for (;;) {
    ConnectAnswer answer = ExchangeConnect(*proxy, BuildConnectRequest(location, settings.userAgent, authorization),
                                           settings);
    lastHead = answer.head;
    if (Success(answer.head)) {
      authenticator.Succeeded();
      return proxy;
    }
    // Only a 407 is answered. Any other non-2xx, or a 407 the authenticator returns an empty
    // answer for, raises with the status line and the decoded start of the body. The loop ends
    // only through a 2xx or a raise.
    if (answer.head.statusCode == 407) authorization = authenticator.Answer(answer.head);
    if (answer.head.statusCode != 407 || authorization.empty()) {
      throw EIdHTTPProtocolException(BytesToString(answer.head.statusLine), answer.head.statusCode,
                                     DecodeBody(answer.body, answer.head.Find("Content-Type")));
    }
    if (!answer.keepAlive) proxy = connectToProxy();
  }
}

}  // namespace http
