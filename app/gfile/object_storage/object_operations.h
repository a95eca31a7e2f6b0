// The object operations on the user's store: presigned upload, presigned download address, deletion.
//
// Each call builds its own StoreClient, forms the full key below the user code and makes its requests on
// the calling thread (blocking: run it on a worker). Calls share nothing but the user-code cell of
// ObjectKeys and the progress sink, so any number may run at once. A failure inside the S3 client is
// written to standard error as an error chain and reported as the operation's own AppError; errors of
// get_client and full_object_key pass through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/bytes.h"
#include "app/gfile/object_storage/object_keys.h"
#include "app/gfile/object_storage/request_attempts.h"
#include "app/gfile/object_storage/store_client.h"
#include "app/gfile/object_storage/store_parameter.h"

namespace orvel_depot_lib::gfile {

// Receives (task id, byte count) for each non-empty piece of an upload body as it goes to the network.
using ProgressSink = std::function<void(std::string_view task_id, std::size_t bytes)>;

inline constexpr std::chrono::seconds PRESIGN_VALIDITY{120};
inline constexpr int PUT_ATTEMPTS = STORE_ATTEMPTS;
inline constexpr std::size_t UPLOAD_READ_BUFFER = 8192;

// Writes the file at `file_path` as the object `object_key` through a PUT to a presigned address, in at
// most three attempts, each presigned afresh: a refusal (a status outside 200–299) and a failed exchange
// (request_attempts.h) are both tried again, and the last attempt's outcome is the call's. Reports the
// body's pieces to `progress` under `task_id`.
// A retry reports only the bytes beyond those that earlier attempts reported, so the reports never add
// up to more than the file.
Result<void> put_object(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                        std::string file_path, std::string task_id, const ProgressSink& progress);
// The same, except that the bytes a failed attempt reported are handed to `take_back` (same task id)
// before the retry or the error, so that the reports less the take-backs always count stored bytes.
Result<void> put_object(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                        std::string file_path, std::string task_id, const ProgressSink& progress,
                        const ProgressSink& take_back);

// What the store answered the last of the attempts of a refused put_object: its status and the S3 error
// code its reply named ("SignatureDoesNotMatch", "NoSuchBucket"; empty when it named none).
struct PutRefusal {
  long status = 0;
  std::string code;
};

// put_object that also tells why the store refused: when it returns PutObjectForbiddenError or
// PutObjectError, `refusal` holds what the last reply said; otherwise `refusal` is left as it was.
Result<void> put_object(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                        std::string file_path, std::string task_id, const ProgressSink& progress,
                        PutRefusal& refusal);

// put_object with the body in memory: the same presigning, attempts and reports, each attempt sending
// `body` again from its start, in pieces of up to http::MAX_BODY_PIECE (one report each). Consecutive
// calls on one thread reuse that thread's connection to the store.
Result<void> put_object_bytes(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                              ByteView body, std::string task_id, const ProgressSink& progress,
                              const ProgressSink& take_back = nullptr);

// The connection data of the store row with id `store_id`, keys opened with `open_keys`: Db when it
// cannot be read, StoreNotExistsError when there is none, StoreInfoInvalid when it lacks a column.
Result<StoreAccess> open_store_by_id(const StoreRowReader& read_store, const StoreKeyOpener& open_keys,
                                     std::string_view store_id);

// put_object on the store row with id `store_id`: Db when it cannot be read, StoreNotExistsError when
// there is none, StoreInfoInvalid when it lacks a column; its keys are opened with `open_keys`.
Result<void> put_object_by_store_id(const StoreRowReader& read_store, const StoreKeyOpener& open_keys,
                                    std::string_view store_id, const ObjectKeys& keys, std::string object_key,
                                    std::string file_path, std::string task_id, const ProgressSink& progress);

// A GET address of the object `key`, valid for 120 seconds. Sends nothing.
Result<std::string> get_object_presigned_url(const StoreAccess& store, const ObjectKeys& keys, std::string key);

// Deletes the object `key` with one DeleteObject request.
Result<void> delete_object(const StoreAccess& store, const ObjectKeys& keys, std::string key);

// How many DeleteObject requests delete_objects keeps in flight at once.
inline constexpr std::size_t DELETE_IN_FLIGHT = 8;

// What became of one object of a delete_each_object call.
enum class ObjectDeletion : std::uint8_t { NotSent, Deleted, Failed };

// The outcome of delete_each_object: what became of each key given, in their order, and the first
// failure (DeleteObjectError or an error of get_client / full_object_key), when there was one.
struct ObjectDeletions {
  std::vector<ObjectDeletion> keys;
  std::optional<AppError> error;

  // Whether any request was sent, so that the store may have lost an object.
  bool sent_any() const;
};

// Deletes each object of `object_keys` with its own DeleteObject request, up to `in_flight` of them at
// once on threads of this call, so that many objects cost a few round trips rather than one each. Keys
// sharing a folder (a text before one of a key's "/") go together only while another key below that
// folder waits for a later round: stores that keep keys as folders on a disk remove a folder when its
// last object goes, and two such removals of one folder at once can fail each other. The first failure
// stops the requests not yet sent; the objects already deleted stay deleted, so a caller repeats the
// keys that are not Deleted. An empty list sends nothing.
ObjectDeletions delete_each_object(const StoreAccess& store, const ObjectKeys& keys,
                                   std::vector<std::string> object_keys, std::size_t in_flight = DELETE_IN_FLIGHT);

// delete_each_object, answering its first failure alone: a caller that fails repeats the whole call.
Result<void> delete_objects(const StoreAccess& store, const ObjectKeys& keys, std::vector<std::string> object_keys,
                            std::size_t in_flight = DELETE_IN_FLIGHT);

}  // namespace orvel_depot_lib::gfile
