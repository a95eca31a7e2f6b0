// CatalogCase: a test with a real, unlocked catalog (schema, indexes, column cipher) in a temporary
// folder, and a statement recorder in front of the column cipher, so that tests see every statement
// with its arguments as the table code bound them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "core/bytes.h"
#include "platform/db/database.h"
#include "tests/db/statement_recorder.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib::gfile::testing {

class CatalogCase : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_.unlock();
    recorder_ = std::make_shared<orvel_depot_lib::testing::StatementRecorder>();
    db().insert_interceptor(0, recorder_);
  }

  db::Database& db() { return catalog_.ctx().db; }
  AppContext& ctx() { return catalog_.ctx(); }
  orvel_depot_lib::testing::TestCatalog& catalog() { return catalog_; }

  // Every statement seen since the last call, then forgets them.
  std::vector<orvel_depot_lib::testing::StatementRecorder::Seen> take_statements() {
    auto seen = recorder_->seen();
    std::vector<orvel_depot_lib::testing::StatementRecorder::Seen> fresh(seen.begin() + consumed_, seen.end());
    consumed_ = seen.size();
    return fresh;
  }
  // The texts of the statements seen since the last take.
  std::vector<std::string> take_texts() {
    std::vector<std::string> texts;
    for (auto& s : take_statements()) texts.push_back(std::move(s.sql));
    return texts;
  }

  // A column value as stored, not opened: the upper-case SELECT is left alone by the column cipher.
  db::DbValue stored(const std::string& table, const std::string& column, const std::string& id) {
    auto rows = db().query("SELECT " + column + " FROM " + table + " WHERE id = ?", {db::DbValue(id)});
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    if (!rows || rows->size() != 1) return {};
    return rows->front().entries().front().second;
  }

  // Runs a statement that must succeed.
  void run(const std::string& sql, db::DbArray args = {}) {
    auto done = db().exec(sql, std::move(args));
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t count(const std::string& table) {
    auto rows = db().query("select count(1) as n from " + table);
    return rows ? *rows->front().find("n")->get_if<std::int64_t>() : -1;
  }

 private:
  orvel_depot_lib::testing::TestCatalog catalog_;
  std::shared_ptr<orvel_depot_lib::testing::StatementRecorder> recorder_;
  std::size_t consumed_ = 0;
};

// The value of a successful result; fails the test (and gives a default value) otherwise.
template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().debug());
  if (!r) return T{};
  return std::move(*r);
}
inline void ok(Result<void> r) { EXPECT_TRUE(r) << (r ? "" : r.error().debug()); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A byte list value (one U32 per byte), as rows bind byte columns.
inline db::DbValue byte_list(ByteView bytes) {
  db::DbArray list;
  for (std::uint8_t b : bytes) list.emplace_back(std::uint32_t{b});
  return list;
}

// The bytes of a byte list value.
inline Bytes list_bytes(const db::DbValue& value) {
  Bytes out;
  if (const auto* list = value.get_if<db::DbArray>()) {
    for (const auto& b : *list) out.push_back(static_cast<std::uint8_t>(*b.get_if<std::uint32_t>()));
  }
  return out;
}

}  // namespace orvel_depot_lib::gfile::testing
