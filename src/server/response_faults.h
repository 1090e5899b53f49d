#pragma once
// The response parser's steps for the HTTP client and the proxy tunnel, its
// failures raised in the words the user reads.
#include <cstddef>

#include "server/http_response_parser.h"

namespace http {

[[noreturn]] void RaiseResponseFault(ResponseFault fault);
size_t Feed(ResponseParser& parser, const char* data, size_t size, BodySink* sink);
void FeedEnd(ResponseParser& parser);

}  // namespace http
