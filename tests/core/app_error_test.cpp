/*
 * Pins down the texts that AppError gives out: the key and name of a kind, the debug form and the
 * inner error. A table checks chosen kinds exactly, and a loop over all kinds checks that their
 * keys differ but for one shared pair. The last test covers Result, which holds either a value or
 * an AppError.
 */
#include "app/error.h"

#include <gtest/gtest.h>

#include <set>

namespace orvel_depot_lib {
namespace {

TEST(AppError, KeysAndNamesAreExact) {
  struct Case { AppErrorKind kind; std::string_view name; std::string_view key; };
  // The first element names Case because the type of the list is deduced from it; the others can
  // then be plain braces.
  for (auto [kind, name, key] : {
           Case{AppErrorKind::Db, "Db", "error.db"},
           {AppErrorKind::FileCopyDestFileInvalid, "FileCopyDestFileInvalid", "error.gfile.dest.file.invalid"},
           {AppErrorKind::FileMoveDestFileInvalid, "FileMoveDestFileInvalid", "error.gfile.dest.file.invalid"},
           {AppErrorKind::EncryptAccessKeyError, "EncryptAccessKeyError", "error.setting.Access.key.encrypt"},
           {AppErrorKind::IndexDBStoraegError, "IndexDBStoraegError", "error.indexdb.storage"},
           {AppErrorKind::HexDecodeSettingPasswdError, "HexDecodeSettingPasswdError",
            "error.hex.decode.setting.password"},
           {AppErrorKind::SyncError, "SyncError", "error.sync"},
           {AppErrorKind::SyncResultToJsonError, "SyncResultToJsonError", "error.sync.result.to.json.error"},
       }) {
    SCOPED_TRACE(name);
    AppError e(kind);
    EXPECT_EQ(e.key(), key);
    EXPECT_EQ(e.name(), name);
  }
}

TEST(AppError, TenVariantsCarryAnInnerErrorAndKeysAreDistinctButOne) {
  std::set<std::string_view> keys;
  int with_inner = 0;
  // Relies on the kinds being numbered from 0 without gaps. A new kind needs a key of its own, and
  // the 10 below changes if it carries an inner error.
  for (std::size_t i = 0; i < APP_ERROR_KIND_COUNT; ++i) {
    auto kind = static_cast<AppErrorKind>(i);
    keys.insert(app_error_key(kind));
    with_inner += app_error_has_inner(kind) ? 1 : 0;
  }
  EXPECT_EQ(with_inner, 10);
  EXPECT_EQ(keys.size(), APP_ERROR_KIND_COUNT - 1);  // the two destination errors share one key
}

TEST(AppError, DebugFormAndSource) {
  AppError plain(AppErrorKind::FileNotExists);
  EXPECT_EQ(plain.debug(), "FileNotExists");
  EXPECT_EQ(plain.source(), nullptr);

  // The message shows up in the debug form and the source, while the key stays the fixed one of
  // the kind.
  auto db = AppError::db("no such table: file_info");
  EXPECT_EQ(db.key(), "error.db");
  EXPECT_EQ(db.debug(), "Db(no such table: file_info)");
  ASSERT_NE(db.source(), nullptr);
  EXPECT_EQ(db.source()->text, "no such table: file_info");
}

// Both returns convert to Result without a wrapper: 4 gives the value 2, 3 leaves a remainder and
// gives the error.
Result<int> half(int n) {
  if (n % 2) return AppError(AppErrorKind::InvalidParameter);
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key(), "error.invalid.parameter");
}

}  // namespace
}  // namespace orvel_depot_lib
