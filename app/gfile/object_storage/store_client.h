// The S3 client of one object operation, built from a store's connection data.
//
// A StoreClient holds the store's plain keys, its region and its endpoint address; it presigns requests
// (Signature Version 4 in the query string) and sends DeleteObject (Signature Version 4 in the headers).
// It is built for one operation and dropped at its end, so a changed store row takes effect with the next
// operation. Const methods may be called from several threads at once. Its errors carry no key, no
// presigned query and no URL user info.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/gfile/object_storage/sigv4.h"
#include "platform/http/http_client.h"

namespace orvel_depot_lib::gfile {

// The connection data of one store with both keys in plain text. The stored form keeps the keys
// encrypted under the main key and the row's nonce; opening them into this record is the caller's step
// (the credential crypto), done immediately before an operation.
struct StoreAccess {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string bucket_name;
  std::string endpoint;  // as the user typed it
};

using ClientError = std::shared_ptr<const ErrorSource>;

class StoreClient {
 public:
  StoreClient(const StoreClient&) = delete;
  StoreClient& operator=(const StoreClient&) = delete;
  StoreClient(StoreClient&&) = default;
  StoreClient& operator=(StoreClient&&) = default;
  ~StoreClient();

  // The presigned address of `method` (GET or PUT) on `key` in `bucket`, valid `expires` from `now`.
  Expected<std::string, ClientError> presign(std::string_view method, std::string_view bucket,
                                             std::string_view key, std::chrono::seconds expires,
                                             std::chrono::system_clock::time_point now =
                                                 std::chrono::system_clock::now()) const;
  // `method` on `key` in `bucket` signed in its headers (empty body) at `now`: the URL and the headers.
  Expected<std::pair<std::string, http::Headers>, ClientError> sign_request(
      std::string_view method, std::string_view bucket, std::string_view key,
      std::chrono::system_clock::time_point now) const;
  // Sends DeleteObject for `key` in `bucket`; any 2xx reply is success, the reply itself is not read. A
  // failed exchange is sent again, STORE_ATTEMPTS in all (request_attempts.h); a refusal is not.
  Expected<void, ClientError> delete_object(std::string_view bucket, std::string_view key) const;

  // The transfer limits of every request to this store (connect time-out 5 s, stall limit, https only).
  static http::Limits limits();

 private:
  friend Result<StoreClient> get_client(const StoreAccess& store);
  StoreClient(SigningKeys keys, std::string region, std::string address);

  SigningKeys keys_;
  std::string region_;
  std::string address_;  // the endpoint address, "https://..."
};

// The error code an S3 error reply names (its <Code> element, such as "SignatureDoesNotMatch" or
// "NoSuchBucket"), reduced to printable ASCII and cut short, since it is outside input; "" when the body
// names none.
std::string s3_error_code(std::string_view reply_body);

// Builds the client of one operation. Touches no network; an unusable endpoint, region or bucket shows
// when a request is presigned or sent. A plain-HTTP endpoint is StoreInfoInvalid.
Result<StoreClient> get_client(const StoreAccess& store);

}  // namespace orvel_depot_lib::gfile
