/*
 * Builds the table of HTTP client cases that Run in client_run.cpp executes. Each Case pairs
 * scripted server connections with the calls the client makes, the outcome expected of each call,
 * the number of connections the server must accept and, where given, the exact request bytes. The
 * helpers in the anonymous namespace build Outcome values in the message formats the client
 * raises, Call values for the two operations, request texts with a "$HOST" placeholder, and plain
 * or chunked answers. AllCases returns the cases in table order.
 */
#include "client_cases.h"

namespace client_cases {

namespace {

using testhttp::ConnectionScript;
using testhttp::Response;

// Successful text operation: only text is set, while body, code and errorBody stay empty, which is
// what Run records when FetchNewestVersion returns.
Outcome Text(String text) { return {Outcome::kOk, std::move(text), {}, 0, {}}; }
// Successful download: body holds the bytes that must reach the target stream; text stays empty
// because Run fills it only for the text operation.
Outcome Body(std::string body) { return {Outcome::kOk, {}, std::move(body), 0, {}}; }
// Protocol failure: text is the status line as received, code is the numeric status, and errorBody
// is the decoded failure body, empty when the answer had none.
Outcome Protocol(String statusLine, int code, String errorBody = {}) {
  return {Outcome::kProtocol, std::move(statusLine), {}, code, std::move(errorBody)};
}
// The message is the prefix, the number, a CRLF and the text, so Socket(10054, t) yields
// "Socket-Fehler # 10054\r\n" followed by t. The same number is the expected LastError, and
// bodySoFar holds download bytes that arrived before the failure.
Outcome Socket(int number, String text, std::string bodySoFar = {}) {
  return {Outcome::kSocket, L"Socket-Fehler # " + std::to_wstring(number) + L"\r\n" + text, std::move(bodySoFar),
          number, {}};
}
// The connection closed before the answer was complete; bodySoFar is what a download had already
// written to the target.
Outcome Closed(std::string bodySoFar = {}) {
  return {Outcome::kClosed, L"Die Verbindung wurde erfolgreich geschlossen.", std::move(bodySoFar), 0, {}};
}
// Size limits and parse errors both surface as a plain EIdException, so they share the kMalformed
// kind and differ only in their message.
Outcome TooLarge() { return {Outcome::kMalformed, L"Die Antwort des Update-Servers ist zu groß.", {}, 0, {}}; }
Outcome Malformed(String what) {
  return {Outcome::kMalformed, L"Ungültige Antwort des Update-Servers: " + what, {}, 0, {}};
}

// Header lines passed to Response for text answers and archive answers.
const std::string kPlain = "Content-Type: text/plain";
const std::string kZip = "Content-Type: application/zip";
// The archive body is 8 + 3000 + 3 = 3011 bytes. The explicit length 8 keeps the embedded zero
// bytes, where a constructor taking only a C string would stop at the first one.
const std::string kArchive = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + std::string(3000, '\xA5') + "end";

// The newest-version fetch takes no argument, so the argument is left empty.
Call Newest(Outcome o) { return {Op::kFetchNewest, L"", std::move(o)}; }
Call Download(String version, Outcome o) { return {Op::kDownload, std::move(version), std::move(o)}; }
// Writes lower-case hexadecimal without leading zeros, as chunk sizes are written; the do-while
// makes 0 give "0". For example, 3007 leaves remainders 15, 11 and 11, which read back as "bbf".
std::string Hex(size_t n) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n > 0);
  return out;
}

// Exact request bytes the client must send. Run replaces "$HOST" with host:port, and a Cookie line
// appears only for a non-empty cookie, just before the blank line that ends the head.
std::string Request(const std::string& target, const std::string& cookie = {}) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: $HOST\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// A chunked answer head followed by the caller's chunks verbatim, so a case can supply broken
// framing; a valid body must itself end with the zero-size chunk and a blank line.
std::string Chunked(const std::string& status, const std::string& chunks) {
  return "HTTP/1.1 " + status + "\r\n" + kZip + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// One connection script that answers the given responses in order.
ConnectionScript Answers(std::vector<std::string> responses) {
  ConnectionScript s;
  for (auto& r : responses) s.Answer(std::move(r));
  return s;
}

}  // namespace

// Cases come out in this order, and each name also becomes the test name, so names must be unique
// and usable as test names.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };

  // The two requests of a run, byte for byte, on one kept-open connection.
  add({"BothRequestsExactlyOnOneConnection",
       {Answers({Response("200 OK", {kPlain}, "1.5"), Response("200 OK", {kZip}, kArchive)})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body(kArchive))},
       1,
       {Request("/qx/newest"), Request("/qx/1.5/update.zip")}});
  // The leading blank of the version text reaches the request target as it is, neither trimmed nor
  // percent-encoded; the server's 400 then ends the download.
  add({"VersionTextGoesIntoThePathUnchanged",
       {Answers({Response("200 OK", {kPlain}, " 1.5"), Response("400 Bad Request", {}, "")})},
       {Newest(Text(L" 1.5")), Download(L" 1.5", Protocol(L"HTTP/1.1 400 Bad Request", 400))},
       1,
       {Request("/qx/newest"), Request("/qx/ 1.5/update.zip")}});
  // Only the download is called here; the non-ASCII letter is sent as a single '?' byte in the
  // target.
  add({"NonAsciiInTheTargetBecomesAQuestionMark",
       {Answers({Response("404 Not Found", {}, "")})},
       {Download(L"1.5\u00e4", Protocol(L"HTTP/1.1 404 Not Found", 404))},
       1,
       {Request("/qx/1.5?/update.zip")}});

  // The newest version text.
  add({"NewestWithLineEndKeepsIt", {Answers({Response("200 OK", {kPlain}, "1.5\r\n")})},
       {Newest(Text(L"1.5\r\n"))}, 1});
  // With a UTF-8 charset the expected text keeps the leading byte-order mark as a character, and
  // the two-byte sequence becomes one character.
  add({"NewestInUtf8", {Answers({Response("200 OK", {"Content-Type: text/plain; charset=UTF-8"}, "\xef\xbb\xbf" "1.5\xc3\xa4")})},
       {Newest(Text(L"\ufeff1.5\u00e4"))}, 1});
  // Without a charset each byte becomes one character, so the same two bytes give two characters.
  add({"NewestUtf8BytesWithoutContentType", {Answers({Response("200 OK", {}, "1.5\xc3\xa4")})},
       {Newest(Text(L"1.5\u00c3\u00a4"))}, 1});
  // The charset parameter selects the byte-to-character mapping, and the expected character lies
  // outside Latin-1.
  add({"NewestInWindows1252", {Answers({Response("200 OK", {"Content-Type: text/plain; charset=windows-1252"}, "\x80")})},
       {Newest(Text(L"\u20ac"))}, 1});
  // Chunks of sizes 1 and 2 carry "1" and ".5", and the zero-size chunk ends the body, giving
  // "1.5".
  add({"NewestChunked", {Answers({Chunked("200 OK", "1\r\n1\r\n2\r\n.5\r\n0\r\n\r\n")})}, {Newest(Text(L"1.5"))}, 1});
  // A 204 answer has no body, so the text is empty rather than a failure.
  add({"NewestNoContent", {Answers({"HTTP/1.1 204 No Content\r\n\r\n"})}, {Newest(Text(L""))}, 1});

  // The version text is at most 4 KiB; a longer one is not read.
  add({"NewestAtItsLongest", {Answers({Response("200 OK", {kPlain}, std::string(4096, '1'))})},
       {Newest(Text(String(4096, L'1')))}, 1});
  // One byte over the 4096 limit fails outright instead of being cut down to 4096.
  add({"NewestTooLong", {Answers({Response("200 OK", {kPlain}, std::string(4097, '1'))})},
       {Newest(TooLarge())}, 1});
  // Chunk size 1001 in hex is 4097, so a single chunk crosses the limit just as a plain body does.
  add({"NewestTooLongChunked", {Answers({Chunked("200 OK", "1001\r\n" + std::string(4097, '1') + "\r\n0\r\n\r\n")})},
       {Newest(TooLarge())}, 1});
  // Announced far too long: fails on the head, the body is never sent.
  add({"NewestAnnouncedTooLong", {Answers({"HTTP/1.1 200 OK\r\nContent-Length: 16777216\r\n\r\n1."})},
       {Newest(TooLarge())}, 1});

  // Every framing of the archive.
  add({"ArchiveChunked",
       {Answers({Chunked("200 OK", "4\r\nPK\x03\x04\r\n" + Hex(kArchive.size() - 4) + "\r\n" + kArchive.substr(4) + "\r\n0\r\nX-T: 1\r\n\r\n")})},
       {Download(L"1.5", Body(kArchive))}, 1});
  // With no Content-Length and no chunking, the body runs until the server closes, and here that
  // close counts as success.
  add({"ArchiveUntilClose", {ConnectionScript().Answer("HTTP/1.1 200 OK\r\n" + kZip + "\r\n\r\n" + kArchive).Close()},
       {Download(L"1.5", Body(kArchive))}, 1});
  // An empty body is an empty archive, not a failure.
  add({"ArchiveEmptyLength", {Answers({Response("200 OK", {kZip}, "")})}, {Download(L"1.5", Body(""))}, 1});
  // A 204 answer to the download gives the same empty result.
  add({"ArchiveNoContent", {Answers({"HTTP/1.1 204 No Content\r\n\r\n"})}, {Download(L"1.5", Body(""))}, 1});
  // A gzip content coding is not undone: the target gets the compressed bytes unchanged.
  add({"ArchiveGzipStaysCompressed",
       {Answers({Response("200 OK", {kZip, "Content-Encoding: gzip"}, "\x1f\x8b\x08\x00rest")})},
       {Download(L"1.5", Body("\x1f\x8b\x08\x00rest"))}, 1});
  // The 100 Continue head and the final answer arrive in one write; the interim answer is skipped,
  // not returned.
  add({"InterimAnswerThenSuccess",
       {Answers({"HTTP/1.1 100 Continue\r\n\r\n" + Response("200 OK", {kPlain}, "1.5")})}, {Newest(Text(L"1.5"))}, 1});

  // Every verdict class: the status line as received, the code, the body.
  add({"NotFound",
       {Answers({Response("404 Not Found", {"Content-Type: text/html"}, "<h1>Nicht gefunden</h1>")})},
       {Newest(Protocol(L"HTTP/1.1 404 Not Found", 404, L"<h1>Nicht gefunden</h1>"))}, 1});
  // The failed download writes no bytes: Protocol leaves body empty, and Run compares the target
  // with it.
  add({"NotFoundArchiveLeavesTheTargetEmpty",
       {Answers({Response("404 Not Found", {"Content-Type: text/html"}, "<h1>Nicht gefunden</h1>")})},
       {Download(L"1.5", Protocol(L"HTTP/1.1 404 Not Found", 404, L"<h1>Nicht gefunden</h1>"))}, 1});
  // Redirects are reported as protocol failures; the single expected request shows that no second
  // request followed the Location.
  add({"MovedPermanentlyIsNotFollowed",
       {Answers({Response("301 Moved Permanently", {"Location: /qx/elsewhere"}, "")})},
       {Newest(Protocol(L"HTTP/1.1 301 Moved Permanently", 301))}, 1, {Request("/qx/newest")}});
  // Even a Location naming another port is not followed, and the redirect's body becomes
  // errorBody.
  add({"FoundIsNotFollowed",
       {Answers({Response("302 Found", {"Location: http://127.0.0.1:1/qx/1.5/update.zip"}, "moved")})},
       {Download(L"1.5", Protocol(L"HTTP/1.1 302 Found", 302, L"moved"))}, 1});
  add({"Unauthorized", {Answers({Response("401 Unauthorized", {"WWW-Authenticate: Basic realm=\"qx\""}, "")})},
       {Newest(Protocol(L"HTTP/1.1 401 Unauthorized", 401))}, 1});
  add({"ProxyAuthenticationRequired", {Answers({Response("407 Proxy Authentication Required", {}, "")})},
       {Newest(Protocol(L"HTTP/1.1 407 Proxy Authentication Required", 407))}, 1});
  // The failure body is decoded by its charset, just as text answers are.
  add({"ServerErrorBodyDecoded",
       {Answers({Response("500 Internal Server Error", {"Content-Type: text/plain; charset=utf-8"}, "Fehler \xc3\xa4")})},
       {Download(L"1.5", Protocol(L"HTTP/1.1 500 Internal Server Error", 500, L"Fehler \u00e4"))}, 1});
  // The double blank, the trailing blank and HTTP/1.0 all stay in the reported status line, and
  // the byte beyond ASCII shows as one character.
  add({"StatusLineExactlyAsReceived",
       {Answers({"HTTP/1.0 503 Bitte  sp\xe4ter \r\nContent-Length: 0\r\n\r\n"})},
       {Newest(Protocol(L"HTTP/1.0 503 Bitte  sp\u00e4ter ", 503))}, 1});
  // A chunked failure body is unframed before it becomes errorBody.
  add({"ChunkedFailureBody", {Answers({Chunked("404 Not Found", "3\r\nweg\r\n0\r\n\r\n")})},
       {Download(L"1.5", Protocol(L"HTTP/1.1 404 Not Found", 404, L"weg"))}, 1});
  // Only 3 of the 50 announced bytes arrive before the close, yet the outcome is the 404 with the
  // partial body, not a closed-connection failure.
  add({"FailureBodyCutShortStillReportsTheStatus",
       {ConnectionScript().Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\nweg").Close()},
       {Newest(Protocol(L"HTTP/1.1 404 Not Found", 404, L"weg"))}, 1});
  // Only the beginning of a long failure body is kept; the rest is not read,
  // so the connection is not used again.
  add({"LongFailureBodyIsCut",
       {Answers({Response("404 Not Found", {}, std::string(100000, 'x'))}), Answers({Response("200 OK", {}, "1.5")})},
       {Newest(Protocol(L"HTTP/1.1 404 Not Found", 404, String(65536, L'x'))), Newest(Text(L"1.5"))}, 2});
  // A 101 answer does not start a protocol switch; the call ends as a failure with no body.
  add({"SwitchingProtocolsIsAFailure", {Answers({"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"})},
       {Newest(Protocol(L"HTTP/1.1 101 Switching Protocols", 101))}, 1});

  // Transfers that break off.
  add({"ShortBodyIsAFailure",
       {ConnectionScript().Answer("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + kArchive.substr(0, 1000)).Close()},
       {Download(L"1.5", Closed(kArchive.substr(0, 1000)))}, 1});
  // The 3-byte chunk arrived but the zero-size chunk did not, so the close is a failure with "abc"
  // already in the target.
  add({"ChunkedCutBeforeTheLastChunk",
       {ConnectionScript().Answer(Chunked("200 OK", "3\r\nabc\r\n")).Close()}, {Download(L"1.5", Closed("abc"))}, 1});
  // The server reads the request and then closes without sending a single byte of answer.
  add({"ClosedBeforeTheStatusLine", {ConnectionScript().ExpectRequest().Close()}, {Newest(Closed())}, 1});
  // A reset gives socket error 10054; client_test.cpp skips such cases where the test server
  // cannot reset.
  add({"ResetBeforeTheStatusLine", {ConnectionScript().ExpectRequest().Reset()},
       {Newest(Socket(10054, L"Verbindung von Peer zurückgesetzt."))}, 1});
  // The 200 head and "PK" arrive, then a pause and a reset, so those two bytes are already in the
  // target.
  add({"ResetInTheBody",
       {ConnectionScript().Answer("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nPK").Stall(200).Reset()},
       {Download(L"1.5", Socket(10054, L"Verbindung von Peer zurückgesetzt.", "PK"))}, 1});
  // The 300 ms read timeout, far below the 3000 ms stall, makes the wait end as socket error
  // 10060.
  add({"SilentServer", {ConnectionScript().ExpectRequest().Stall(3000)},
       {Newest(Socket(10060, L"Zeitüberschreitung bei Verbindung."))}, 1, {}, 300});
  // The same timeout after part of the body; the 4 bytes already received are in the target.
  add({"SilentInTheBody",
       {ConnectionScript().Answer("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nPK\x03\x04").Stall(3000)},
       {Download(L"1.5", Socket(10060, L"Zeitüberschreitung bei Verbindung.", "PK\x03\x04"))}, 1, {}, 300});

  // Garbage instead of an HTTP/1.x response.
  add({"NotHttpAtAll", {ConnectionScript().Answer("SSH-2.0-OpenSSH_9.2p1\r\n")},
       {Newest(Malformed(L"keine gültige HTTP/1.x-Statuszeile."))}, 1});
  // Binary bytes in place of a status line give the same message as text that is not HTTP.
  add({"Http2Preface", {ConnectionScript().Answer(std::string("\x00\x00\x12\x04\x00\x00\x00\x00\x00", 9))},
       {Newest(Malformed(L"keine gültige HTTP/1.x-Statuszeile."))}, 1});
  // A body with no head at all is rejected, even though it is exactly the expected text.
  add({"BareBodyWithoutStatusLine", {ConnectionScript().Answer("1.5").Close()},
       {Newest(Malformed(L"keine gültige HTTP/1.x-Statuszeile."))}, 1});
  // A single header line of 70000 bytes with no line end fails as a line that is too long.
  add({"EndlessHeader", {ConnectionScript().Answer("HTTP/1.1 200 OK\r\n" + std::string(70000, 'X'))},
       {Newest(Malformed(L"eine Zeile der Antwort ist zu lang."))}, 1});
  // Two different Content-Length values are rejected rather than one being chosen.
  add({"ConflictingLengths", {Answers({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n1.5"})},
       {Newest(Malformed(L"widersprüchliche Längenangaben (Content-Length)."))}, 1});
  // A chunk size that is not hexadecimal fails the download.
  add({"ChunkSizeNotHex", {Answers({Chunked("200 OK", "xyz\r\n")})},
       {Download(L"1.5", Malformed(L"ungültige Chunk-Größe."))}, 1});
  // Lines of 10 + 1000 + 2 bytes are appended to the 17-byte status line until 70000 is reached,
  // which takes 70 lines and 70857 bytes. Each line is short, but the head as a whole is too
  // large.
  std::string hugeHead = "HTTP/1.1 200 OK\r\n";
  while (hugeHead.size() < 70000) hugeHead += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  add({"HeaderTooLarge", {ConnectionScript().Answer(hugeHead + "\r\n")},
       {Newest(Malformed(L"der Antwortkopf ist zu groß."))}, 1});
  // A header line without a colon is rejected instead of being skipped.
  add({"HeaderWithoutColon", {Answers({"HTTP/1.1 200 OK\r\nContent-Length 3\r\n\r\n1.5"})},
       {Newest(Malformed(L"ungültige Kopfzeile."))}, 1});
  // A digit followed by junk is not read as the number 3.
  add({"LengthNotANumber", {Answers({"HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\n1.5"})},
       {Newest(Malformed(L"ungültige Längenangabe (Content-Length)."))}, 1});
  // The chunk size is 2 but three data bytes follow: after "ab" the client finds "c" where the
  // line end must be.
  add({"ChunkWithoutLineEnd", {Answers({Chunked("200 OK", "2\r\nabc\r\n0\r\n\r\n")})},
       {Newest(Malformed(L"ein Chunk endet nicht mit einem Zeilenende."))}, 1});

  // When the connection is reused and when a new one is opened.
  add({"ConnectionCloseOpensANewOne",
       {Answers({Response("200 OK", {kPlain, "Connection: Close "}, "1.5")}), Answers({Response("200 OK", {kZip}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 2});
  // Proxy-Connection: close counts like Connection: close, so the download needs a second
  // connection.
  add({"ProxyConnectionCloseOpensANewOne",
       {Answers({Response("200 OK", {"Proxy-Connection: close"}, "1.5")}), Answers({Response("200 OK", {}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 2});
  // An HTTP/1.0 answer is not reused, so the download opens a second connection.
  add({"Http10OpensANewOne",
       {Answers({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n1.5"}), Answers({Response("200 OK", {}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 2});
  // closeIdleBefore on the download makes the server drop the idle connection; the client opens a
  // second one and sends the same request bytes.
  add({"ReconnectsWhenTheServerClosedTheIdleConnection",
       {Answers({Response("200 OK", {kPlain}, "1.5")}), Answers({Response("200 OK", {kZip}, kArchive)})},
       {Newest(Text(L"1.5")), {Op::kDownload, L"1.5", Body(kArchive), true}}, 2,
       {Request("/qx/newest"), Request("/qx/1.5/update.zip")}});
  // The update host drops the reused connection just as the next request
  // arrives: the request goes once more over a new one.
  add({"ReusedConnectionClosedUnansweredIsOpenedAgain",
       {Answers({Response("200 OK", {kPlain}, "1.5")}).ExpectRequest().Close(),
        Answers({Response("200 OK", {kZip}, kArchive)})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body(kArchive))}, 2});
  // Like the case above but with a reset: the unanswered request goes out again over a new
  // connection.
  add({"ReusedConnectionResetUnansweredIsOpenedAgain",
       {Answers({Response("200 OK", {kPlain}, "1.5")}).ExpectRequest().Reset(),
        Answers({Response("200 OK", {kZip}, kArchive)})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body(kArchive))}, 2});
  // A failure answer that is read in full leaves the connection usable, so one connection serves
  // both calls.
  add({"KeptOpenAfterAFailureAnswer",
       {Answers({Response("404 Not Found", {}, "x"), Response("200 OK", {}, "1.5")})},
       {Newest(Protocol(L"HTTP/1.1 404 Not Found", 404, L"x")), Newest(Text(L"1.5"))}, 1});
  // After the broken transfer the connection is not reused; the text call has no body to compare,
  // so Closed() takes no bytes.
  add({"NewConnectionAfterABrokenTransfer",
       {ConnectionScript().Answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n1.").Close(),
        Answers({Response("200 OK", {}, "1.5")})},
       {Newest(Closed()), Newest(Text(L"1.5"))}, 2});
  // Bytes left over after the complete answer keep the connection from being reused.
  add({"StrayBytesAfterTheResponseOpenANewOne",
       {Answers({Response("200 OK", {}, "1.5") + "HTTP/1.1 200 OK\r\n"}), Answers({Response("200 OK", {}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 2});

  // Cookies of the run.
  add({"CookieGoesBackWithTheDownload",
       {Answers({Response("200 OK", {kPlain, "Set-Cookie: sid=31d4d96e; Path=/qx", "Set-Cookie: lang=de"}, "1.5"),
                 Response("200 OK", {kZip}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 1,
       {Request("/qx/newest"), Request("/qx/1.5/update.zip", "sid=31d4d96e; lang=de")}});
  // No Set-Cookie arrived, so the download request carries no Cookie line.
  add({"NoCookieWhenNoneWasSet",
       {Answers({Response("200 OK", {kPlain}, "1.5"), Response("200 OK", {kZip}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 1,
       {Request("/qx/newest"), Request("/qx/1.5/update.zip")}});
  // A cookie set by a 503 answer is stored and sent with the next request.
  add({"CookieOfAFailureIsKept",
       {Answers({Response("503 Service Unavailable", {"Set-Cookie: queue=7; Max-Age=600"}, ""),
                 Response("200 OK", {}, "1.5")})},
       {Newest(Protocol(L"HTTP/1.1 503 Service Unavailable", 503)), Newest(Text(L"1.5"))}, 1,
       {Request("/qx/newest"), Request("/qx/newest", "queue=7")}});
  // Path=/qx/newest does not cover the archive path, and Max-Age=0 stores nothing, so no Cookie
  // line goes out.
  add({"CookieForAnotherPathStaysBack",
       {Answers({Response("200 OK", {"Set-Cookie: a=1; Path=/qx/newest", "Set-Cookie: gone=1; Max-Age=0"}, "1.5"),
                 Response("200 OK", {}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 1,
       {Request("/qx/newest"), Request("/qx/1.5/update.zip")}});
  // A Domain attribute that does not cover the request host drops the cookie.
  add({"CookieForeignDomainRejected",
       {Answers({Response("200 OK", {"Set-Cookie: a=1; Domain=quorbix.example"}, "1.5"), Response("200 OK", {}, "z")})},
       {Newest(Text(L"1.5")), Download(L"1.5", Body("z"))}, 1,
       {Request("/qx/newest"), Request("/qx/1.5/update.zip")}});
  return cases;
}

}  // namespace client_cases
