/*
 * Prepares signed S3 requests from one store's connection data and sends the delete request
 * itself. get_client fixes the scheme of the endpoint and copies the keys; the rest of the
 * address, the region and the bucket are checked by resolve each time a request is presigned or
 * signed. delete_object builds on sign_request, sends through the shared attempt helper and treats
 * a status outside 2xx as a refusal. Errors form a chain: the outer text names the operation, the
 * inner one its cause.
 */
#include "app/gfile/object_storage/store_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "app/gfile/object_storage/request_attempts.h"
#include "app/gfile/object_storage/store_address.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::object_storage";

// The text serves as both the debug and the display form; it has to be copied into debug before it
// is moved away.
ClientError client_error(std::string text, ClientError cause = nullptr) {
  auto e = std::make_shared<ErrorSource>();
  e->debug = text;
  e->text = std::move(text);
  e->source = std::move(cause);
  return e;
}

// The region becomes one field of the slash-separated credential scope, so a "/" or a space in it
// must not get through.
bool is_region(std::string_view region) {
  return !region.empty() && std::all_of(region.begin(), region.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

// The text between <tag> and </tag>, reduced to printable ASCII and cut short: S3 error replies are
// outside input and end up in error lines.
std::string xml_element(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return {};
  // The search for the closing tag starts after the opening one, so an earlier stray closing tag
  // cannot produce a negative length. If either tag is missing the result is empty.
  const std::size_t end = xml.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  std::string out;
  for (unsigned char c : xml.substr(start + open.size(), end - start - open.size())) {
    if (out.size() >= 200) break;
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

// A 403 with code AccessDenied reads "DeleteObject refused with status 403", with the code and
// message as its cause. Without a code the message is dropped and the cause says the reply is not
// an S3 error document.
ClientError refused_error(std::string_view operation, const http::Response& reply) {
  const std::string code = xml_element(reply.body, "Code");
  const std::string message = xml_element(reply.body, "Message");
  ClientError cause = code.empty() ? client_error("the reply is not an S3 error document")
                                   : client_error(code + (message.empty() ? "" : ": " + message));
  return client_error(std::string(operation) + " refused with status " + std::to_string(reply.status),
                      std::move(cause));
}

// Where to send a request and what its signature covers, both taken from one ObjectAddress so that
// they agree.
struct Target {
  ObjectAddress address;
  SigningTarget signing;
};

// Checks the endpoint, then the region, then the bucket, and stops at the first failure. Each one
// is wrapped under the same outer text, so the caller sees which request could not be built and,
// as the cause, why.
Expected<Target, ClientError> resolve(std::string_view operation, std::string_view address,
                                      std::string_view region, std::string_view method, std::string_view bucket,
                                      std::string_view key) {
  const std::string what = "cannot build the " + std::string(operation) + " request";
  auto endpoint = parse_endpoint(address);
  if (!endpoint) return Unexpected(client_error(what, client_error(endpoint.error())));
  if (!is_region(region)) return Unexpected(client_error(what, client_error("region is empty or malformed")));
  auto object = object_address(*endpoint, bucket, key);
  if (!object) return Unexpected(client_error(what, client_error(object.error())));
  Target t;
  // Copies the host header and path out of the object; this has to happen before the next
  // statement moves the object away.
  t.signing = SigningTarget{std::string(method), object->host_header, object->path, std::string(region), "s3"};
  t.address = std::move(*object);
  return t;
}

}  // namespace

std::string s3_error_code(std::string_view reply_body) { return xml_element(reply_body, "Code"); }

StoreClient::StoreClient(SigningKeys keys, std::string region, std::string address)
    : keys_(std::move(keys)), region_(std::move(region)), address_(std::move(address)) {}

// A plain overwrite just before destruction may be optimised away, which OPENSSL_cleanse is built
// to prevent. Only this object's copy is wiped; the StoreAccess it was made from keeps its own.
StoreClient::~StoreClient() { OPENSSL_cleanse(keys_.secret_key.data(), keys_.secret_key.size()); }

http::Limits StoreClient::limits() {
  http::Limits limits;
  limits.connect_timeout_ms = 5000;
  limits.stall_bytes_per_second = 1;
  limits.stall_seconds = 60;
  // 1 << 20 is 1,048,576 bytes, the most that one reply may hold.
  limits.max_reply_bytes = 1 << 20;
  limits.schemes = http::Schemes::HttpsOnly;
  return limits;
}

Expected<std::string, ClientError> StoreClient::presign(std::string_view method, std::string_view bucket,
                                                        std::string_view key, std::chrono::seconds expires,
                                                        std::chrono::system_clock::time_point now) const {
  // The name is used only in error text; a method other than "PUT" is reported as GetObject.
  const std::string operation = method == "PUT" ? "PutObject" : "GetObject";
  auto target = resolve(operation, address_, region_, method, bucket, key);
  if (!target) return Unexpected(target.error());
  return target->address.url + "?" + presign_query(keys_, target->signing, now, expires.count());
}

Expected<std::pair<std::string, http::Headers>, ClientError> StoreClient::sign_request(
    std::string_view method, std::string_view bucket, std::string_view key,
    std::chrono::system_clock::time_point now) const {
  auto target = resolve(method == "DELETE" ? "DeleteObject" : std::string(method), address_, region_, method, bucket, key);
  if (!target) return Unexpected(target.error());
  // The signature covers the hash of an empty payload, so the request must be sent without a body.
  return std::pair{target->address.url, sign_headers(keys_, target->signing, now, EMPTY_PAYLOAD_SHA256)};
}

Expected<void, ClientError> StoreClient::delete_object(std::string_view bucket, std::string_view key) const {
  // Signed once, ahead of the attempts, so an unusable endpoint, region or bucket is reported
  // without touching the network.
  auto signed_request = sign_request("DELETE", bucket, key, std::chrono::system_clock::now());
  if (!signed_request) return Unexpected(signed_request.error());
  http::Request request;
  request.method = "DELETE";
  request.url = std::move(signed_request->first);
  request.headers = std::move(signed_request->second);
  // Only a refusal's body is of interest, for its error code.
  request.want_body = [](long status) { return status < 200 || status > 299; };
  // A failed exchange is sent again (request_attempts.h); the signature stays valid far longer than the
  // attempts take.
  auto reply = with_store_attempts(TARGET, "DeleteObject", [&] { return http::send(request, limits()); });
  if (!reply) {
    // The source is a plain pointer obtained from the local reply, so it is copied into an object
    // that the returned error owns.
    const ErrorSource* cause = reply.error().source();
    return Unexpected(client_error("DeleteObject could not be sent",
                                   cause ? std::make_shared<ErrorSource>(*cause) : nullptr));
  }
  // This range must match want_body above, or a refusal would arrive without the body its error
  // code is read from. A redirect status counts as a refusal too.
  if (reply->status < 200 || reply->status > 299) return Unexpected(refused_error("DeleteObject", *reply));
  return {};
}

Result<StoreClient> get_client(const StoreAccess& store) {
  log::Span span(TARGET, "get_client");
  auto address = endpoint_address(store.endpoint);
  if (!address) return address.error();
  return StoreClient(SigningKeys{store.access_key, store.secret_key}, store.region, std::move(*address));
}

}  // namespace orvel_depot_lib::gfile
