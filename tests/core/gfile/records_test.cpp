// The result records: conversions from catalog rows and their JSON forms.
#include <gtest/gtest.h>

#include "app/gfile/records.h"

namespace orvel_depot_lib::gfile {
namespace {

// A complete row that converts without loss. The cases below each spoil a copy of it in one place,
// so a different result can only come from that field.
serial::FileInfo file_row() {
  return {.id = "F", .pid = "0", .file_type = 106, .flags = 16384, .mode = 0, .status = 1, .atime = 1, .mtime = 2,
          .ctime = 3, .size = 5, .store_id = "S", .name = Bytes{'a', '.', 'j', 'p', 'g'}, .media_type = "jpg"};
}

TEST(Records, FileItemFromARow) {
  auto item = FileItemResult::from(file_row());
  ASSERT_TRUE(item);
  // Compares the whole text, so the order and spelling of the keys are fixed too. is_file comes
  // from the kind, while meta and is_local_exists have no column here and keep their defaults; the
  // row's status is not passed on.
  EXPECT_EQ(serial::serialize_row_json(*item),
            R"({"id":"F","pid":"0","name":"a.jpg","is_file":true,"f_type":106,"flags":16384,"mode":0,"atime":1,)"
            R"("mtime":2,"ctime":3,"size":5,"store_id":"S","media_type":"jpg","meta":null,"is_local_exists":false})");

  struct Case {
    const char* what;
    serial::FileInfo row;
    bool is_file;
    std::string name;
    std::uint64_t size;
  };
  // Works on a fresh row each time and returns it by value, so no change leaks into another case.
  auto changed = [](auto change) {
    serial::FileInfo row = file_row();
    change(row);
    return row;
  };
  // Kind 0 is the only one here that is not a file; the negative stored form of the unknown kind
  // still is. A name that is missing or cannot be decoded becomes empty instead of losing the
  // whole row, since 0xff never occurs in UTF-8. A size of -7 becomes 0, where a bare cast to the
  // unsigned field would give an enormous number.
  const Case cases[] = {
      {"folder", changed([](auto& r) { r.file_type = 0; }), false, "a.jpg", 5},
      {"unknown kind as stored", changed([](auto& r) { r.file_type = -31073; }), true, "a.jpg", 5},
      {"name not UTF-8", changed([](auto& r) { r.name = Bytes{0xff, 'a'}; }), true, "", 5},
      {"no name", changed([](auto& r) { r.name.reset(); }), true, "", 5},
      {"negative size", changed([](auto& r) { r.size = -7; }), true, "a.jpg", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto converted = FileItemResult::from(c.row);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->is_file, c.is_file);
    EXPECT_EQ(converted->name, c.name);
    EXPECT_EQ(converted->size, c.size);
  }
  const std::string folder_json =
      serial::serialize_row_json(*FileItemResult::from(changed([](auto& r) { r.media_type.reset(); })));
  EXPECT_NE(folder_json.find(R"("media_type":null)"), std::string::npos) << folder_json;
  // Each turn drops one identifier from a fresh row, to show that every one of the three is
  // required by itself. Size and kind are checked after the loop because their members have
  // another type and cannot share the list.
  for (auto drop : {&serial::FileInfo::id, &serial::FileInfo::pid, &serial::FileInfo::store_id}) {
    serial::FileInfo row = file_row();
    (row.*drop).reset();
    EXPECT_FALSE(FileItemResult::from(row));
  }
  EXPECT_FALSE(FileItemResult::from(changed([](auto& r) { r.size.reset(); })));
  EXPECT_FALSE(FileItemResult::from(changed([](auto& r) { r.file_type.reset(); })));
}

TEST(Records, TrashEntryFromAListingRow) {
  const serial::FileToDeleteResult entry{.id = "F", .file_id = "F", .name = Bytes{'x'}, .f_type = 201, .ctime = 9};
  EXPECT_EQ(serial::serialize_row_json(*FileToDeleteResult::from(entry)),
            R"({"id":"F","file_id":"F","name":"x","f_type":201,"ctime":9})");
  serial::FileToDeleteResult bad_name = entry;
  // 0xc3 opens a two-byte character that never ends, so the name cannot be decoded and comes out
  // empty.
  bad_name.name = Bytes{0xc3};
  EXPECT_EQ(FileToDeleteResult::from(bad_name)->name, "");
  serial::FileToDeleteResult orphan = entry;
  // Name and kind are both missing, and the entry is refused. This does not show which of them
  // alone would be enough.
  orphan.name.reset();
  orphan.f_type.reset();
  EXPECT_FALSE(FileToDeleteResult::from(orphan));
}

TEST(Records, JsonFormsOfTheOtherRecords) {
  // Fields left unset are written as null and not left out, so a reader finds the same keys in
  // every record.
  EXPECT_EQ(serial::serialize_row_json(TaskProgressResult{.size = -1, .progress = 2, .status = 3}),
            R"({"id":null,"file_id":null,"name":null,"mtime":null,"ctime":null,"size":-1,"progress":2,)"
            R"("cipher_size":null,"uploaded_bytes":null,"speed":null,"mime":null,"file_type":null,"err_msg":null,)"
            R"("status":3})");
  // The outer key is row_num and the inner one rownum. Both spellings are part of the output and
  // cannot be unified without changing what readers see.
  EXPECT_EQ(serial::serialize_row_json(PrevNextFileResult{.row_num = 2, .prev_next_ids = {{.rownum = 1, .id = "a"}}}),
            R"({"row_num":2,"prev_next_ids":[{"rownum":1,"id":"a"}]})");
  EXPECT_EQ(serial::serialize_row_json(PrevNextFileResult{}), R"({"row_num":0,"prev_next_ids":[]})");
  EXPECT_EQ(serial::serialize_row_json(StreamUriResult{.protocol = "stream", .path = "F", .content_type = ""}),
            R"({"protocol":"stream","path":"F","content_type":""})");
  EXPECT_EQ(serial::serialize_row_json(FileThumbResult{.src = "/c/t", .name = "a"}), R"({"src":"/c/t","name":"a"})");
  EXPECT_EQ(serial::serialize_row_json(FileErrorResult{.file_name = "/x", .error_msg = "error.io.error"}),
            R"({"file_name":"/x","error_msg":"error.io.error"})");
  // With meta set, a nested object takes the place of null, and its own unset fields are null in
  // turn. The search includes the comma after it, as another key follows.
  const std::string with_meta = serial::serialize_row_json(FileItemResult{.meta = FileMetaItemResult{.chunk_len = 4}});
  EXPECT_NE(with_meta.find(R"("meta":{"id":null,"chunk_len":4,"buffer_len":null,"file_path":null},)"),
            std::string::npos)
      << with_meta;
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
