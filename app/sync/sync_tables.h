// The seven synchronised tables of the catalog, in the order a sync pass visits them, with the row type,
// table class and log texts of each. The index of a table here is the index of its rows in SyncData, and
// one less than their index in SyncResultData.
//
// Constants and type mappings only; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "app/serial/sync_messages.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"

namespace orvel_depot_lib::sync {

inline constexpr std::string_view SYNC_TARGET = "orvel_depot_lib::sync_service";

// Rows a push sends at most per request (more only when rows share the last row's mtime).
inline constexpr std::int64_t SYNC_PAGE_ROWS = 50;

struct SyncTableInfo {
  std::string_view name;          // the table, and the name of its sync_status row
  bool pulled;                    // whether a pass asks the server for the table's newer rows
  std::string_view step;          // the table's step of a pass (span name)
  std::string_view push;          // the table's push (span name)
  std::string_view words;         // how the push's texts name the table
  std::string_view apply_failed;  // a received row could not be stored
  std::string_view mark_failed;   // a mark could not be written
  std::string_view marks_unread;  // the marks could not be read
  std::string_view pull_failed;   // the Query failed (pulled tables)
  std::string_view push_failed;   // the push reported an error
  std::string_view step_failed;   // the step reported an error (logged by the pass)
};

inline constexpr std::size_t SYNC_TABLE_COUNT = 7;

inline constexpr std::array<SyncTableInfo, SYNC_TABLE_COUNT> SYNC_TABLES = {{
    {"file_info", true, "sync_file_info_table", "sync_file_info_to", "file info",
     "file info insert or update without sync error ", "update sync status for file info error ",
     "query file info mtime error ", "sync_query_req file info error ", "sync_file_info_to file info error ",
     "sync_table file_info error "},
    {"file_meta", true, "sync_file_meta_table", "sync_file_meta_to", "file meta",
     "file meta insert or update without sync error ", "update sync status for file meta error ",
     "query file meta mtime error ", "sync_query_req file meta error ", "sync_file_meta_to error ",
     "sync_table file_meta error "},
    {"file_star", true, "sync_file_star_table", "sync_file_star_to", "file star",
     "file star insert or update without sync error ", "update sync status for file star error ",
     "query file star mtime error ", "sync_query_req file star error ", "sync_file_star_to error ",
     "sync_table file_star error "},
    {"playlist", true, "sync_playlist_table", "sync_playlist_to", "playlist",
     "playlist insert or update without sync error ", "update sync status for playlist error ",
     "query playlist mtime error ", "sync_query_req playlist error ", "sync_playlist_to error ",
     "sync_table playlist error "},
    {"file_tag", true, "sync_file_tag_table", "sync_file_tag_to", "file_tag",
     "file tag insert or update without sync error ", "update sync status for file_tag error ",
     "query file tag mtime error ", "sync_query_req file tag error ", "sync_file_tag_to error ",
     "sync_table file_tag error "},
    {"settings", false, "sync_settings_table", "sync_settings_to", "settings",
     "settings insert or update without sync error ", "update sync status for settings error ",
     "query settings mtime error ", "", "settings_to error ", "sync_table settings error "},
    {"store_info", false, "sync_store_info_table", "sync_store_info_to", "store_info",
     "store_info insert or update without sync error ", "update sync status for store_info error ",
     "query store_info mtime error ", "", "store_info_to error ", "sync_table store_info error "},
}};

// The row type of table I.
template <std::size_t I>
using SyncRow = typename std::variant_alternative_t<I, serial::SyncData>::value_type;

// The table class whose statements serve rows of type Row.
template <class Row>
struct SyncTableOf;
template <>
struct SyncTableOf<serial::FileInfo> {
  using type = gfile::FileInfoTable;
};
template <>
struct SyncTableOf<serial::FileMeta> {
  using type = gfile::FileMetaTable;
};
template <>
struct SyncTableOf<serial::FileStar> {
  using type = gfile::FileStarTable;
};
template <>
struct SyncTableOf<serial::Playlist> {
  using type = gfile::PlaylistTable;
};
template <>
struct SyncTableOf<serial::FileTag> {
  using type = gfile::FileTagTable;
};
template <>
struct SyncTableOf<serial::Settings> {
  using type = settings::SettingsTable;
};
template <>
struct SyncTableOf<serial::StoreInfo> {
  using type = settings::StoreInfoTable;
};

template <std::size_t I>
using SyncTableClass = typename SyncTableOf<SyncRow<I>>::type;

}  // namespace orvel_depot_lib::sync
