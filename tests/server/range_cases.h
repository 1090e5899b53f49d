#pragma once
// The cases of range requests against the scripted test server: one table,
// run by range_test.cpp on every platform and by tls_client_test.cpp
// through a TLS front. Each case asks once for a range of a 40-byte entity
// and writes into a file that already holds 50 dots, so that what lands
// where, and what is cut, can be seen.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "server/idhttp.h"

namespace range_cases {

struct Outcome {
  enum Kind { kOk, kRange, kProtocol, kSocket, kClosed } kind = kOk;
  TIdHTTPRangeFault fault = TIdHTTPRangeFault::kNotSatisfiable;  // kRange
  int code = 0;                                                  // kProtocol, kSocket
  // What GetRange returned (kOk), else what RangeAnswer() tells afterwards.
  std::optional<TIdHTTPRangeAnswer> answer;
  std::string target;     // the file afterwards
  uint64_t position = 0;  // the stream's position afterwards
};

struct Case {
  std::string name;
  std::vector<testhttp::ConnectionScript> scripts;
  TIdHTTPRange range;
  Outcome expect;
  // The Range and If-Range lines the request must carry, exactly; empty: no
  // request goes out.
  std::string rangeLines;
  int readTimeoutMs = 5000;
};

// The entity the update host serves ranges of, and the file's bytes before.
extern const std::string kEntity;
extern const std::string kBefore;

std::vector<Case> AllCases();

// Runs the case against origin ("http://127.0.0.1:port", or an https front)
// with a new client and a file target in a scratch directory; checks the
// outcome and the request bytes, whose Host is host.
void Run(const Case& c, testhttp::ScriptedServer& server, const std::string& origin, const std::string& host);

bool ServerResets(const Case& c);

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

}  // namespace range_cases
