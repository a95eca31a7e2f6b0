// What is particular to the background job rows (with their nested payload) and the sync marks.
#include <gtest/gtest.h>

#include "app/serial/job_rows.h"
#include "tests/serial/db_values.h"

namespace orvel_depot_lib::serial {
namespace {

using namespace testing;

// Checks a row that holds another row: its `data` field is written as a Map inside the row's own
// Map and is read by the same rules, by name, by position or as an Array. An error inside the
// nested row gains one `key =` suffix for each level it passes on the way out, innermost first.
// The column types declared for the table, the byte range of `status` and the three fields of the
// sync marks are checked beside it.
TEST(JobRows, NewPictureJobValueMap) {
  const AsyncTaskInfo job{.id = "J", .task_type = 1, .status = 0, .data = TaskData{.file_id = "F"},
                          .atime = 1'700'000'000'000, .try_times = 0};
  // ftime and remark are not set in the job, yet their keys are written with Null. The one-byte
  // status widens to the U32 kind.
  EXPECT_EQ(serialize_row_value(job), map_of({{Text("id"), Text("J")},
                                              {Text("task_type"), U32(1)},
                                              {Text("status"), U32(0)},
                                              {Text("data"), map_of({{Text("file_id"), Text("F")}})},
                                              {Text("atime"), U64(1'700'000'000'000)},
                                              {Text("ftime"), Null()},
                                              {Text("remark"), Null()},
                                              {Text("try_times"), U32(0)}}));
  // Reading back must restore the nested payload as well as the two absent fields.
  EXPECT_EQ(*deserialize_row_value<AsyncTaskInfo>(serialize_row_value(job)), job);
}

TEST(JobRows, PayloadForms) {
  // Puts the payload under `data` in an otherwise empty job, so it is read through the outer row
  // and its errors end in that key.
  auto read_data = [](db::DbValue data) {
    return deserialize_row_value<AsyncTaskInfo>(map_of({{Text("data"), std::move(data)}}));
  };
  // Null means no payload at all, whereas the next line's Map with a Null file_id means a payload
  // whose field is absent. The two must stay distinct.
  EXPECT_EQ(read_data(Null())->data, std::nullopt);
  EXPECT_EQ(read_data(map_of({{Text("file_id"), Null()}}))->data, TaskData{});
  EXPECT_EQ(read_data(array_of({Text("F")}))->data, TaskData{.file_id = "F"});
  // The payload has one field, so index 0 is file_id and index 1 is past the end and skipped.
  EXPECT_EQ(read_data(map_of({{U32(0), Text("F")}, {U32(1), Text("x")}}))->data, TaskData{.file_id = "F"});
  // The writer keeps the same distinction: an empty payload is a Map holding Null, not a plain
  // Null.
  EXPECT_EQ(*serialize_row_value(AsyncTaskInfo{.data = TaskData{}}).get_if<db::DbMap>()->find("data"),
            map_of({{Text("file_id"), Null()}}));

  struct Case {
    db::DbValue data;
    std::string error;
  };
  // JSON text is not parsed at this point, so a string is refused even when it spells a valid
  // payload. In the last case the suffixes run from the inner key, file_id, to the outer one,
  // data.
  const Case cases[] = {
      {Text(R"({"file_id":"F"})"),
       R"(invalid type: string "{\"file_id\":\"F\"}", expected struct TaskData, key = `data`)"},
      {array_of({}), "invalid length 0, expected struct TaskData with 1 element, key = `data`"},
      {array_of({Text("a"), Text("b")}), "invalid length 2, expected fewer elements in array, key = `data`"},
      {map_of({{Text("file_id"), Text("a")}, {Text("file_id"), Text("b")}}), "duplicate field `file_id`, key = `data`"},
      {map_of({{Text("file_id"), I64(1)}}),
       "invalid type: integer `1`, expected a string, key = `file_id`, key = `data`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_data(c.data).error(), c.error);
}

TEST(JobRows, StatusIsAnUnsignedByte) {
  EXPECT_EQ(deserialize_row_value<AsyncTaskInfo>(map_of({{Text("status"), I64(3)}}))->status, 3);
  // The U32 kind is accepted but its value is then checked against a byte, so 255 is the largest
  // status.
  EXPECT_EQ(deserialize_row_value<AsyncTaskInfo>(map_of({{Text("status"), U32(256)}})).error(),
            "invalid value: integer `256`, expected u8, key = `status`");
  EXPECT_EQ(deserialize_row_value<AsyncTaskInfo>(map_of({{Text("status"), I32(-1)}})).error(),
            "invalid value: integer `-1`, expected u8, key = `status`");
  // An Array must supply all eight positions; Null marks an absent field but does not make its
  // place optional.
  EXPECT_EQ(deserialize_row_value<AsyncTaskInfo>(nulls(7)).error(),
            "invalid length 7, expected struct AsyncTaskInfo with 8 elements");
}

TEST(JobRows, JobTableDeclaresItsColumns) {
  // These are the declared column types, not the kinds the writer emits: `data` is declared JSON
  // but written as a Map, and `atime` is declared INT8 but written as U64.
  EXPECT_EQ(AsyncTaskInfo::table_columns(), map_of({{Text("id"), Text("TEXT")},
                                                    {Text("task_type"), Text("INTEGER")},
                                                    {Text("status"), Text("INTEGER")},
                                                    {Text("data"), Text("JSON")},
                                                    {Text("atime"), Text("INT8")},
                                                    {Text("ftime"), Text("INT8")},
                                                    {Text("remark"), Text("TEXT")},
                                                    {Text("try_times"), Text("INTEGER")}}));
}

TEST(JobRows, SyncMarksChangeOneAtATime) {
  EXPECT_EQ(serialize_row_value(SyncStatus{.name = "file_info", .to_mtime = 9}),
            map_of({{Text("name"), Text("file_info")}, {Text("from_mtime"), Null()}, {Text("to_mtime"), U64(9)}}));
  EXPECT_EQ(*deserialize_row_value<SyncStatus>(map_of({{U32(0), Text("t")}, {U32(1), I64(1)}, {U32(2), I64(2)}})),
            (SyncStatus{.name = "t", .from_mtime = 1, .to_mtime = 2}));
  // from_mtime is Null and to_mtime has no key; both read as absent.
  EXPECT_EQ(*deserialize_row_value<SyncStatus>(map_of({{Text("name"), Text("t")}, {Text("from_mtime"), Null()}})),
            SyncStatus{.name = "t"});
}

}  // namespace
}  // namespace orvel_depot_lib::serial
