// handle_stream_request: one request of the "stream" route, a byte range of a file's decrypted content.
//
// The request path (percent-decoded) is the file id. A Range of one range answers 206 with at most
// 1,024,000 bytes, cut also at the end of the chunk that holds its first byte, and the headers announce
// exactly the bytes sent; several ranges answer a multipart/byteranges body, every part cut the same
// way; a request without Range answers 200 with the whole file streamed chunk by chunk. Unsatisfiable
// or invalid ranges answer 416 "bytes */<total>"; a failed read of the file's rows 404 with an empty
// body; any other failure is an error text (the scheme answers it 400).
//
// DEBUG log events, target orvel_depot_lib::gfile::stream. Safe from any number of threads at once.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/stream_scheme.h"
#include "core/expected.h"
#include "platform/shell/http_exchange.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::uint64_t STREAM_MAX_BYTES = 1'024'000;

Expected<shell::HttpResponse, std::string> handle_stream_request(AppContext& ctx, const shell::HttpRequest& request,
                                                                 StreamBoundaryCounter& counter);

// The stream route's handler over `ctx`.
StreamHandler make_stream_handler(AppContext& ctx);

}  // namespace orvel_depot_lib::gfile
