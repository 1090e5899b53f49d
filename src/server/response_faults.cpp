/*
 * Turns the response parser's ResponseError into the client's exceptions. Feed and FeedEnd wrap
 * the parser's two steps and raise through RaiseResponseFault. Exceptions that a body sink throws
 * pass through them unchanged.
 */
#include "server/response_faults.h"

#include "server/exceptions.h"

namespace http {

// What is wrong with a response, in the words the user reads.
[[noreturn]] void RaiseResponseFault(ResponseFault fault) {
  // A fault with no case here still raises, with only the common prefix.
  const wchar_t* detail = L"";
  switch (fault) {
    // A response that ends early raises the connection-closed exception rather than an
    // invalid-answer message.
    case ResponseFault::kClosedEarly: throw EIdConnClosedGracefully();
    case ResponseFault::kNoStatusLine: detail = L"keine gültige HTTP/1.x-Statuszeile."; break;
    case ResponseFault::kLineTooLong: detail = L"eine Zeile der Antwort ist zu lang."; break;
    case ResponseFault::kHeadTooLarge: detail = L"der Antwortkopf ist zu groß."; break;
    case ResponseFault::kBadHeaderLine: detail = L"ungültige Kopfzeile."; break;
    case ResponseFault::kBadContentLength: detail = L"ungültige Längenangabe (Content-Length)."; break;
    case ResponseFault::kConflictingContentLengths:
      detail = L"widersprüchliche Längenangaben (Content-Length).";
      break;
    case ResponseFault::kBadChunkSize: detail = L"ungültige Chunk-Größe."; break;
    case ResponseFault::kChunkWithoutLineEnd: detail = L"ein Chunk endet nicht mit einem Zeilenende."; break;
  }
  throw EIdException(String(L"Ungültige Antwort des Update-Servers: ") + detail);
}

// The parser's steps, its failures in the client's words.
size_t Feed(ResponseParser& parser, const char* data, size_t size, BodySink* sink) {
  try {
    return parser.Feed(data, size, sink);
  } catch (const ResponseError& error) {
    // RaiseResponseFault never returns, so no value is needed after the catch.
    RaiseResponseFault(error.Fault());
  }
}

void FeedEnd(ResponseParser& parser) {
  try {
    parser.FeedEnd();
  } catch (const ResponseError& error) {
    RaiseResponseFault(error.Fault());
  }
}

}  // namespace http
