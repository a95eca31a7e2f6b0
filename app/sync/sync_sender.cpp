#include "app/sync/sync_sender.h"

#include <ctime>

#include "app/response.h"
#include "app/sync/sync_signing.h"
#include "platform/log/log.h"
#include "platform/log/quote.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::sync {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::sync_service";

std::string utc_date() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[11];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

http::Limits sync_limits() {
  http::Limits limits;
  limits.connect_timeout_ms = 30'000;
  limits.stall_bytes_per_second = 1;
  limits.stall_seconds = 60;
  limits.max_reply_bytes = 64ull << 20;
  limits.schemes = http::Schemes::HttpOrHttps;
  // A large page over a slow link may take any time while it keeps moving: the stall limit ends a dead
  // one.
  limits.deadline_ms = 0;
  limits.reuse_connection = false;
  return limits;
}

Result<SyncReply> send_sync_exchange(std::string_view url, const serial::SyncRequest& request,
                                     std::string_view access_key, std::string_view secret_key,
                                     const http::Limits& limits) {
  // Writing a request cannot fail: every field of every row has a JSON form.
  std::string body = serial::serialize_sync_request(request);
  auto parts = parse_sync_url(url);
  if (!parts) return AppError(AppErrorKind::SyncError);
  // HTTP clients split addresses their own way (backslashes and user info above all): what goes out is
  // rebuilt from the parse whose host passed the checks above and was signed, and an address on which
  // parsers are known to disagree is not sent at all.
  if (url.find('\\') != std::string_view::npos || parts->has_user_info) {
    log::write(log::Level::Error, TARGET, "sync address refused: it holds user info or a backslash");
    return AppError(AppErrorKind::SyncError);
  }
  const std::string date = utc_date();
  const SyncSignature signature = sign_sync_request(access_key, secret_key, parts->host, parts->path, as_bytes(body), date);
  log::write(log::Level::Debug, TARGET, signature.content_sha256 + "," + signature.date);

  http::Request post;
  post.method = "POST";
  post.url = parts->scheme + "://" + parts->host + parts->path + parts->query;
  post.headers = {{"content-length", std::to_string(body.size())},
                  {"content-type", "application/json"},
                  {"x-ovl-content-sha256", signature.content_sha256},
                  {"x-ovl-date", signature.date},
                  {"Authorization", signature.authorization}};
  post.body = std::move(body);
  post.want_body = is_success;

  for (int attempt = 0; attempt < SYNC_ATTEMPTS; ++attempt) {
    auto reply = http::send(post, limits);
    if (!reply) return reply.error();
    log::write(log::Level::Debug, TARGET, "rsp status " + std::to_string(reply->status));
    if (is_success(reply->status)) {
      auto envelope = read_sync_reply(as_bytes(reply->body));
      if (!envelope) {
        // The reader's error quotes what the server sent, which may be the whole body.
        log::write(log::Level::Error, TARGET, "sync query to json error " + log::quoted(envelope.error()));
        return AppError(AppErrorKind::SyncResultToJsonError);
      }
      if (envelope->data) return SyncReply{std::move(envelope->code), std::move(*envelope->data)};
      continue;  // a reply without data counts as a failed attempt
    }
    if (reply->status == 401) return AppError(AppErrorKind::SyncConfigUnauthorizedError);
  }
  return AppError(AppErrorKind::SyncError);
}

Result<serial::SyncResultData> send_sync_request(std::string_view url, const serial::SyncRequest& request,
                                                 std::string_view access_key, std::string_view secret_key,
                                                 const http::Limits& limits) {
  auto reply = send_sync_exchange(url, request, access_key, secret_key, limits);
  if (!reply) return reply.error();
  return std::move(reply->data);
}

Result<SyncOutcome> handle_sync_req(const SyncConfigLoader& load_config, const SyncResultHandler& apply,
                                    const serial::SyncRequest& request) {
  // The rows of a request may hold what a server sent before (a pulled row pushed back): the span quotes
  // their rendering cut short.
  log::Span span(TARGET, "handle_sync_req", {{"req_data", log::quoted(serial::debug_text(request))}});
  // The pass has checked the configuration already; one that cannot be read or used now is a failure,
  // so that a push never takes rows that did not leave for sent.
  auto parts = get_sync_service_url(load_config);
  if (!parts) return parts.error();
  const std::string address = parts->scheme + "://" + parts->host + parts->path;
  auto config = load_config();
  if (!config) return config.error();
  const std::string access_key = config->access_key.value_or("");
  const std::string secret_key = config->secret_key.value_or("");
  auto reply = send_sync_exchange(address, request, access_key, secret_key);
  if (!reply) return reply.error();
  if (auto applied = apply(reply->data); !applied) return applied.error();
  return SyncOutcome{std::move(reply->code)};
}

}  // namespace orvel_depot_lib::sync
