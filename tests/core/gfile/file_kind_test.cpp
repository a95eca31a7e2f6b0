/*
 * Pins the tables that turn a file extension into a numeric kind, and a kind into its name, stored
 * number and media type, along with the sort clauses for listings. The lookups do not fail: what
 * they do not know gives 99999, an empty string or the default order. The numbers are also what
 * gets stored, so changing one would change the meaning of existing rows.
 */
#include "app/gfile/file_kind.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::gfile {
namespace {

TEST(FileKind, FromExtension) {
  struct Case {
    std::string_view ext;
    std::uint32_t kind;
  };
  // The first element names its type so that the list's type can be deduced; the others can then
  // be bare braces. The results fit a match in which only the first character may differ in case:
  // "Jpg" is found and "JPG" is not. The dot has to be removed by the caller.
  for (auto [ext, kind] :
       {Case{"apng", 100},   {"jpg", 106},    {"Jpg", 106},        {"JPG", 99999},    {"webp", 111},
        {"avi", 200},        {"m2ts", 210},   {"3gp", 225},        {"x3gp", 225},     {"X3gp", 225},
        {"3g2", 226},        {"aac", 300},    {"flac", 310},       {"wv", 337},       {"ar", 400},
        {"z", 414},          {"7z", 416},     {"tbz2", 422},       {"zip", 425},      {"zz", 427},
        {"doc", 99999},      {"", 99999},     {"folder", 99999},   {"Folder", 99999}, {"unknown", 99999},
        {".jpg", 99999},     {"jpg ", 99999}, {"\xc5\xbfvg", 108},  // U+017F long s upper-cases to S
        {"\xc3\xa9", 99999}, {"\xff", 99999}}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(file_type_of(ext), kind);
  }
}

TEST(FileKind, NamesAndStoredForm) {
  struct Case {
    std::uint32_t kind;
    std::string_view name;
  };
  // Names that would begin with a digit carry an X, as in X3gp and X7z. Kind 1 has no name and
  // gives an empty one.
  for (auto [kind, name] : {Case{0, "Folder"},
                            {99999, "Unknown"},
                            {106, "Jpg"},
                            {110, "Tiff"},
                            {225, "X3gp"},
                            {226, "X3g2"},
                            {416, "X7z"},
                            {405, "Genozip"},
                            {1, ""}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file_kind_name(kind), name);
  }
  // The unknown kind does not fit a signed 16-bit number, so its stored form wraps: 99999 - 2 *
  // 65536 = -31073. Code that reads rows must expect this negative value.
  EXPECT_EQ(stored_file_type(FILE_KIND_UNKNOWN), -31073);
  // The word "folder" is no extension and counts as unknown, so a file called x.folder is not
  // stored as kind 0.
  EXPECT_EQ(stored_file_type(file_type_of("folder")), -31073);
  EXPECT_EQ(stored_file_type(425), 425);
  EXPECT_EQ(stored_file_type(FILE_KIND_FOLDER), 0);
}

TEST(FileKind, MediaTypes) {
  struct Case {
    std::uint32_t kind;
    std::string_view mime;
  };
  // Empty means that no media type is given, which also happens for known kinds such as 425, the
  // zip archive. Two kinds may share a type, as 105 and 106 do.
  for (auto [kind, mime] : {Case{104, "image/vnd.microsoft.icon"},
                            {105, "image/jpeg"},
                            {106, "image/jpeg"},
                            {108, "image/svg+xml"},
                            {109, "image/tiff"},
                            {201, "video/mp4"},
                            {205, "video/webm"},
                            {206, ""},
                            {302, "audio/x-midi"},
                            {310, "audio/x-flac"},
                            {311, ""},
                            {425, ""},
                            {0, ""},
                            {99999, ""},
                            {7, ""}}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(mime_of(kind), mime);
  }
}

TEST(FileKind, OrderBySql) {
  struct Case {
    std::uint8_t order;
    std::string_view sql;
  };
  // Even numbers sort upwards and odd ones downwards, by name, mtime and size in turn. From 6 on
  // the order falls back to that of 0. The leading space lets the clause be appended straight to a
  // query.
  for (auto [order, sql] : {Case{0, " order by name asc"},
                            {1, " order by name desc"},
                            {2, " order by mtime asc"},
                            {3, " order by mtime desc"},
                            {4, " order by size asc"},
                            {5, " order by size desc"},
                            {6, " order by name asc"},
                            {200, " order by name asc"}}) {
    // Converted because an eight-bit number would be printed as a character.
    SCOPED_TRACE(int(order));
    EXPECT_EQ(order_by_sql(order), sql);
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
