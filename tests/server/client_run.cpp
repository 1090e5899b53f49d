// Runs a case of the table against the scripted server, directly or through
// a TLS front.
#include <gtest/gtest.h>

#include "client_cases.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace client_cases {

namespace {

// Widens byte by byte, which is right only for ASCII text such as the origin.
String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// itself contains from is not replaced again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The kinds are compared as names, so a mismatch prints exception class names instead of enum
// numbers.
const char* KindName(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::kOk: return "success";
    case Outcome::kProtocol: return "EIdHTTPProtocolException";
    case Outcome::kSocket: return "EIdSocketError";
    case Outcome::kClosed: return "EIdConnClosedGracefully";
    case Outcome::kMalformed: return "EIdException";
  }
  return "?";
}

}  // namespace

// True as soon as any step of any script is a reset.
bool ServerResets(const Case& c) {
  for (const auto& script : c.scripts) {
    for (const auto& step : script.Steps()) {
      if (step.kind == testhttp::Step::Kind::kReset) return true;
    }
  }
  return false;
}

void Run(const Case& c, testhttp::ScriptedServer& server, const std::string& origin, const std::string& host) {
  // One client serves all calls of the case, so kept connections and cookies carry over from call
  // to call.
  TIdHTTP http;
  http.ReadTimeoutMs = c.readTimeoutMs;
  const TUpdateLocation location = UpdateLocationAt(Widen(origin + "/qx/"));

  for (size_t i = 0; i < c.calls.size(); ++i) {
    const auto& call = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i + 1));
    // The server drops idle connections before the call, so the client finds its kept connection
    // dead.
    if (call.closeIdleBefore) server.CloseIdleConnections();
    // A fresh target per call means the body check sees only this call's bytes.
    TMemoryStream target;
    String text;
    Outcome got;
    try {
      if (call.op == Op::kFetchNewest) got.text = FetchNewestVersion(http, location);
      else DownloadUpdateArchive(http, call.argument, target, location);
    } catch (const EIdHTTPProtocolException& e) {
      got = {Outcome::kProtocol, e.Message(), {}, e.ErrorCode, e.ErrorMessage};
    } catch (const EIdSocketError& e) {
      got = {Outcome::kSocket, e.Message(), {}, e.LastError(), {}};
    } catch (const EIdConnClosedGracefully& e) {
      got = {Outcome::kClosed, e.Message(), {}, 0, {}};
    } catch (const EIdException& e) {
      got = {Outcome::kMalformed, e.Message(), {}, 0, {}};
    }
    EXPECT_STREQ(KindName(got.kind), KindName(call.expect.kind));
    EXPECT_EQ(got.text, call.expect.text);
    EXPECT_EQ(got.code, call.expect.code);
    EXPECT_EQ(got.errorBody, call.expect.errorBody);
    // The body is checked only for downloads, failures included: bytes written before a failure
    // must match bodySoFar.
    if (call.op == Op::kDownload) {
      EXPECT_EQ(target.Bytes(), call.expect.body);
    }
  }
  http.Disconnect();
  EXPECT_EQ(server.ConnectionsAccepted(), c.connections);
  if (!c.requests.empty()) {
    const auto requests = server.Requests();
    // ASSERT stops the test before the loop indexes past a shorter list.
    ASSERT_EQ(requests.size(), c.requests.size());
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].bytes, Replace(c.requests[i], "$HOST", host));
  }
}

}  // namespace client_cases
