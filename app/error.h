// AppError: the one error type of the application's own operations, and Result<T> built on it.
//
// An AppError is shown to the outside world only as its message key ("error.gfile.file.not.exists");
// the cause, where there is one, stays inside as its inner error for logs and the error chain printer.
// Values are immutable after construction and may move freely between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error_source.h"
#include "core/expected.h"

namespace orvel_depot_lib {

// X(variant, message key, carries an inner error). The order is the declaration order.
#define ORVEL_APP_ERRORS(X)                                                           \
  X(Db, "error.db", true)                                                             \
  X(IOError, "error.io.error", true)                                                  \
  X(ByteToStringError, "error.byte.to.string.error", true)                            \
  X(InvalidParameter, "error.invalid.parameter", false)                               \
  X(IndexDBInitFailed, "error.indexdb.init", false)                                   \
  X(IndexDBCommitError, "error.indexdb.commit", true)                                 \
  X(IndexDBTransactionError, "error.indexdb.transaction", true)                       \
  X(IndexDBTableError, "error.indexdb.table", true)                                   \
  X(IndexDBStoraegError, "error.indexdb.storage", true)                               \
  X(IndexDBDataNotExists, "error.indexdb.not.exists", false)                          \
  X(FileNotExists, "error.gfile.file.not.exists", false)                              \
  X(FileNameExists, "error.gfile.file.name.exists", false)                            \
  X(FileMetaNotExists, "error.gfile.file.meta.not.exists", false)                     \
  X(FileCopyDestFileInvalid, "error.gfile.dest.file.invalid", false)                  \
  X(FileMoveDestFileInvalid, "error.gfile.dest.file.invalid", false)                  \
  X(ReqwestError, "error.reqwest", true)                                              \
  X(PutObjectPresignedError, "error.object.storage.put.object.presigned", false)      \
  X(PutObjectForbiddenError, "error.object.storage.put.object.forbidden", false)      \
  X(StoreInfoInvalid, "error.object.storage.invalid", false)                          \
  X(PutObjectError, "error.object.storage.put.object.unknown", false)                 \
  X(GetObjectPresignedError, "error.object.storage.get.object.presigned", false)      \
  X(DeleteObjectError, "error.object.storage.delete.object", false)                   \
  X(KeyDecryptError, "error.object.storage.crypt.decrypt", true)                      \
  X(DecryptChunkError, "error.file.chunk.decrypt", false)                             \
  X(DownloadTaskNotExistsError, "error.download.task.not.exists", false)              \
  X(DownloadFileGetObjectFailed, "error.download.get.object.failed", false)           \
  X(UploadTaskNotExistsError, "error.upload.task.not.exists", false)                  \
  X(DeserializeAsyncTaskError, "error.async.task.deserialize.error", false)           \
  X(ImageThumbnailError, "error.async.task.image.thumbnail.error", true)              \
  X(EncryptMainSecretKeyError, "error.setting.main.secret.key.encrypt", false)        \
  X(EncryptSecretKeyError, "error.setting.secret.key.encrypt", false)                 \
  X(EncryptAccessKeyError, "error.setting.Access.key.encrypt", false)                 \
  X(SaveStoreInfoDBError, "error.setting.save.storeinfo.db", false)                   \
  X(SettingNotExistsError, "error.setting.not.exists", false)                         \
  X(StoreNotExistsError, "error.store.not.exists", false)                             \
  X(StoreAlreadyExistsError, "error.store.already.exists", false)                     \
  X(HexDecodeSettingNonceError, "error.hex.decode.setting.nonce.error", false)        \
  X(HexDecodeSettingPasswdError, "error.hex.decode.setting.password", false)          \
  X(SyncConfigToJsonError, "error.sync.config.to.json.error", false)                  \
  X(SyncConfigUnauthorizedError, "error.sync.config.unauthorized", false)             \
  X(SyncConfigFromJsonError, "error.sync.config.from.json", false)                    \
  X(SyncConfigInvalidUrlError, "error.sync.config.invalid.url", false)                \
  X(SyncConfigNotExistsError, "error.sync.config.not.exists", false)                  \
  X(SyncError, "error.sync", false)                                                   \
  X(SyncResultToJsonError, "error.sync.result.to.json.error", false)

enum class AppErrorKind : std::uint8_t {
#define ORVEL_X(name, key, inner) name,
  ORVEL_APP_ERRORS(ORVEL_X)
#undef ORVEL_X
};

inline constexpr std::size_t APP_ERROR_KIND_COUNT = 45;

class AppError {
 public:
  // A variant without inner error. For a variant that carries one, prefer the constructor below.
  AppError(AppErrorKind kind) : kind_(kind) {}  // NOLINT: implicit, so `return AppErrorKind::X;` works
  AppError(AppErrorKind kind, std::shared_ptr<const ErrorSource> inner)
      : kind_(kind), inner_(std::move(inner)) {}

  // Shorthands for the variants whose inner error is a plain message.
  static AppError db(std::string message);
  static AppError io(std::string message);

  AppErrorKind kind() const { return kind_; }
  bool is(AppErrorKind kind) const { return kind_ == kind; }
  // The message key; never includes the inner error.
  std::string_view key() const;
  // The variant name ("FileNotExists").
  std::string_view name() const;
  // The name, followed by the inner error's debug form in parentheses when there is one.
  std::string debug() const;
  // The inner error, or null for the variants that carry none.
  const ErrorSource* source() const { return inner_.get(); }

  friend bool operator==(const AppError& a, AppErrorKind k) { return a.kind_ == k; }

 private:
  AppErrorKind kind_;
  std::shared_ptr<const ErrorSource> inner_;
};

// Key and name of a variant, without building an error.
std::string_view app_error_key(AppErrorKind kind);
std::string_view app_error_name(AppErrorKind kind);
bool app_error_has_inner(AppErrorKind kind);

template <class T>
using Result = Expected<T, AppError>;

}  // namespace orvel_depot_lib
