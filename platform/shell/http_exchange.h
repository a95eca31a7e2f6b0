// Plain request and response values passed between the bridge's HTTP server and the handlers behind
// its routes (the stream scheme), so that those handlers never see the server library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace orvel_depot_lib::shell {

// ASCII comparison without regard to case, as header names compare.
bool iequals(std::string_view a, std::string_view b);

// The content type of a local file by its ending ("image/png"), "application/octet-stream" otherwise.
std::string content_type_for_file(std::string_view path);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of the list with this name, compared without regard to case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

struct HttpRequest {
  std::string method;
  std::string path;  // the path below the route, still percent-encoded ("<file id>" for the stream route)
  HeaderList headers;

  // The first header with this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Gives the piece of a streamed body that starts at `offset` (never empty before the end), or none
// when it cannot; the answer then ends early and the connection closes.
using BodyProvider = std::function<std::optional<Bytes>(std::uint64_t offset)>;

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  Bytes body;
  // When set, the body is `provided_length` bytes drawn from `provider` piece by piece instead of `body`.
  BodyProvider provider;
  std::uint64_t provided_length = 0;
};

}  // namespace orvel_depot_lib::shell
