/*
 * Exercises create_file_info with real files from a temporary directory and reads back what it
 * wrote to file_info, file_meta and the name index. A refused call has to leave the row counts of
 * both tables as they were. The last test hands over a callback that writes its own row through
 * the same executor, then one that fails, to show that the file's rows and index entry stand or
 * fall with it.
 */
#include "app/gfile/service/new_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/gfile/file_kind.h"
#include "tests/browse/service_case.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

class NewFile : public ServiceCase {
 protected:
  // The stream is a temporary, so it is closed and its bytes are written out before the path is
  // returned. Were it still open, the size recorded for the file could come out too small.
  std::string local(const std::string& name, std::size_t size = 1000) {
    const auto path = files_.file(name);
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }
  orvel_depot_lib::testing::TempDir files_;
};

TEST_F(NewFile, RowsOfAPictureInTheRoot) {
  const std::string path = local("Holiday.JPG");
  auto rows = ok(create_file_info(ctx(), path, "0"));
  const FileInfo stored = row_of(*rows.info.id);
  EXPECT_EQ(name_string(stored), "Holiday.JPG");
  // The media type keeps the extension as written, while the file type ignores its case: "JPG" is
  // stored as is but gets the type of "jpg".
  EXPECT_EQ(stored.media_type, "JPG");
  EXPECT_EQ(stored.file_type, stored_file_type(file_type_of("jpg")));
  EXPECT_EQ(stored.flags, 16384);
  EXPECT_EQ(stored.status, 0);
  EXPECT_EQ(stored.size, 1000);
  EXPECT_EQ(stored.store_id, STORE_ID);
  EXPECT_EQ(stored.object_key, stored.id);
  EXPECT_EQ(stored.src, "");
  EXPECT_EQ(stored.atime, stored.mtime);
  EXPECT_GT(stored.omtime.value_or(0), 0u);

  auto meta = ok(FileMetaTable::select_by_file_id(db(), *stored.id));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->chunk_len, 4'194'304u);
  EXPECT_EQ(meta->buffer_len, 16'384u);
  // 38 lower-case hex digits, the text of 19 bytes.
  EXPECT_TRUE(std::regex_match(*meta->nonce, std::regex("[0-9a-f]{38}")));
  EXPECT_EQ(file_path_string(*meta), path);
  EXPECT_EQ(meta->nonce, rows.meta.nonce);
  EXPECT_EQ(indexed("0", "Holiday.JPG"), (std::pair<std::string, std::uint8_t>{*stored.id, 0}));

  // The name is now taken under this parent, so the second row gets a counter after the whole
  // name, extension included. Object key and nonce are new although path and content are the same.
  auto again = ok(create_file_info(ctx(), path, "0"));
  EXPECT_EQ(name_string(again.info), "Holiday.JPG(1)");
  EXPECT_NE(again.info.object_key, stored.object_key);
  EXPECT_NE(again.meta.nonce, rows.meta.nonce);
}

TEST_F(NewFile, TypeAndMediaTypeFromTheExtension) {
  struct Case {
    std::string name;
    std::string media_type;
    std::int16_t file_type;
  };
  // What follows the last dot counts, so "a.tar.gz" gives "gz"; a dot that is the first or last
  // character gives no extension. An unknown extension is still kept as media type, with -31073 as
  // type. "x.folder" belongs to that group too: it must not get 0, the type of a folder.
  for (const Case& c : {Case{"a.xyz", "xyz", -31073}, Case{"clip.Mp4", "Mp4", stored_file_type(file_type_of("mp4"))},
                        Case{"a.tar.gz", "gz", stored_file_type(file_type_of("gz"))}, Case{".profile", "", -31073},
                        Case{"plain", "", -31073}, Case{"dot.", "", -31073}, Case{"x.folder", "folder", -31073}}) {
    SCOPED_TRACE(c.name);
    auto rows = ok(create_file_info(ctx(), local(c.name), "0"));
    EXPECT_EQ(rows.info.media_type, c.media_type);
    EXPECT_EQ(rows.info.file_type, c.file_type);
    EXPECT_TRUE(rows.info.object_key);
  }
}

TEST_F(NewFile, FolderDecidesTheStoreAndRefusalsWriteNothing) {
  const std::string folder = add("0", "sub");
  // A store id unlike STORE_ID shows that the new row takes its store from the parent's row.
  run("update file_info set store_id='OTHER' where id=?", {db::DbValue(folder)});
  EXPECT_EQ(ok(create_file_info(ctx(), local("in.txt"), folder)).info.store_id, "OTHER");

  const auto before = count("file_info");
  struct Case {
    std::string path, folder;
    AppErrorKind error;
  };
  // Each case breaks one thing: the first has a valid parent but no file, the second a real file
  // but a parent id without a row.
  for (const Case& c : {Case{files_.file("missing.txt"), "0", AppErrorKind::IOError},
                        Case{local("a.txt"), "01HNOROW000000000000000000", AppErrorKind::FileNotExists}}) {
    auto rows = create_file_info(ctx(), c.path, c.folder);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), c.error);
  }
  EXPECT_EQ(count("file_info"), before);
  EXPECT_EQ(count("file_meta"), before - 1);  // the folder has no meta row
}

TEST_F(NewFile, CompanionRowsShareTheTransaction) {
  const std::string path = local("task.bin", 20);
  std::string seen_meta;
  // The callback runs once both rows have their ids, so a companion row can refer to info.id. It
  // has to write through tx, not db(), to be undone together with them.
  auto rows = ok(create_file_info(ctx(), path, "0", [&](db::Executor& tx, const FileInfo& info, const FileMeta& meta) {
    seen_meta = *meta.id;
    auto r = tx.exec("insert into file_upload_task (id, file_id, status) VALUES ('T1', ?, 0)", {db::DbValue(*info.id)});
    return r ? Result<void>() : Result<void>(AppError::db(r.error().message));
  }));
  EXPECT_EQ(seen_meta, *rows.meta.id);
  EXPECT_EQ(count("file_upload_task"), 1);

  // A companion that fails takes the file's rows and index entry with it.
  const auto files = count("file_info");
  // "task.bin" is already taken by the first call, so this attempt would have been stored as
  // "task.bin(1)"; that is the name looked up in the index below.
  auto refused = create_file_info(ctx(), path, "0", [](db::Executor&, const FileInfo&, const FileMeta&) {
    return Result<void>(AppError(AppErrorKind::Db));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(count("file_info"), files);
  EXPECT_EQ(count("file_meta"), files);
  EXPECT_FALSE(indexed("0", "task.bin(1)"));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
