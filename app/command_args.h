// The typed arguments of the 39 interface commands: one plain struct per argument shape, and one
// CommandSpec per command naming it, its struct and its (camelCase key, member) table in decoding
// order. Keys, types and order are the command interface the page relies on; bodies receive the
// decoded struct. Immutable constants; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/shell/json_args.h"

namespace orvel_depot_lib {

using shell::arg;
using TextList = std::vector<std::string>;

// Args is the struct to be filled and Fields the tuple that pairs its keys with its members.
// Dispatcher::add deduces both from the spec, so a body is handed exactly the struct that its own
// table fills.
template <class Args, class Fields>
struct CommandSpec {
  using args_type = Args;
  // A view, not a copy: the specs below are built from string literals, whose storage lasts for
  // the whole program. A name assembled at run time would need an owner that outlives the spec.
  std::string_view name;
  Fields fields;
};

// Args is deduced from the member pointers in the table, so a table that mixes members of two
// structs does not compile. An empty table offers nothing to deduce from; no_args_spec covers that
// case.
template <class Args, class... M>
constexpr auto command_spec(std::string_view name, std::tuple<shell::ArgField<Args, M>...> fields) {
  return CommandSpec<Args, std::tuple<shell::ArgField<Args, M>...>>{name, fields};
}

// An empty struct rather than void, so that a command without arguments goes through the same
// decoding and body call as the others.
struct NoArgs {};

// With no fields to deduce it from, Args has to be named or left to its default.
template <class Args = NoArgs>
constexpr auto no_args_spec(std::string_view name) {
  return CommandSpec<Args, std::tuple<>>{name, {}};
}

struct AppSetupArgs {
  std::string name, password, lang;
  // The initialisers give the integers a defined value before decoding; the strings start empty by
  // themselves.
  std::int32_t cache_size = 0, store_type = 0;
  // The store's name is store_name here, because name is already a separate key of the same call;
  // StoreInfoArgs calls it name.
  std::string store_name, access_key, secret_key, region, bucket_name, endpoint;
  std::string sync_url, sync_access_key, sync_secret_key;
};
struct PasswordArgs {
  std::string password;
};
struct ModifyBaseSettingsArgs {
  std::string setting_id, lang, sync_url, sync_access_key, sync_secret_key;
};
struct StoreInfoArgs {
  std::int32_t store_type = 0;
  std::string name, access_key, secret_key, region, bucket_name, endpoint;
};
// Repeats the members of StoreInfoArgs instead of inheriting them. The address of an inherited
// member has the base's type, so a table mixing it with id would no longer deduce a single Args.
struct ModifyStoreInfoArgs {
  std::string id;
  std::int32_t store_type = 0;
  std::string name, access_key, secret_key, region, bucket_name, endpoint;
};
struct DirPageArgs {
  std::string pid;
  // Holds 0 to 255. The type does not limit it to known orders, so a body must expect numbers that
  // name none.
  std::uint8_t order_type = 0;
  // Signed, so this struct can also carry zero or negative page numbers and sizes; it sets no
  // range of its own.
  std::int32_t page_no = 0, page_size = 0;
};
struct IdArgs {
  std::string id;
};
struct CreateDirArgs {
  std::string pid, name;
  bool is_encrypt = false;
  std::string store_id;
};
// Shape of both move_files and copy_files: a member changed here reaches both bodies.
struct FileIdsToArgs {
  TextList file_ids;
  std::string to_file_id;
};
struct RenameFileArgs {
  std::string file_id, name;
};
struct FileIdsArgs {
  TextList file_ids;
};
struct PrevNextFileArgs {
  std::string file_id, pid;
  std::uint8_t order_type = 0;
};
struct PageArgs {
  std::int32_t page_no = 0, page_size = 0;
};
struct SearchArgs {
  std::string key_word;
  std::uint8_t order_type = 0;
  std::int32_t page_no = 0, page_size = 0;
};
// Differs from IdArgs only in its key, which is fileId in stream_uri and id in get_file_info.
struct FileIdArgs {
  std::string file_id;
};
struct UploadFilesArgs {
  TextList file_paths;
  std::string to_folder_id;
};
// Kept apart from FileIdsArgs because the key is fileIdList here, not fileIds.
struct DownloadFilesArgs {
  TextList file_id_list;
};
// The two running-task lists also get the invoking window's handle, through the call context.
struct TaskPageArgs {
  // Unsigned 64-bit, unlike the signed 32-bit pair in PageArgs. The keys are the same in both, but
  // PAGE_FIELDS points into the other struct and cannot serve the task lists.
  std::uint64_t page_no = 0, page_size = 0;
};
struct TaskIdArgs {
  std::string task_id;
};
// The struct sets no relation between its members: ids may be filled while is_delete_all is true,
// and the body has to decide how they combine.
struct DoDeleteFilesArgs {
  TextList ids;
  bool is_delete_all = false;
};
struct IdsArgs {
  TextList ids;
};

// Only add_store_info can use this table. Its pointers lead into StoreInfoArgs, so
// modify_store_info, which fills another struct, lists its fields again.
inline constexpr auto STORE_INFO_FIELDS = std::tuple{
    arg("storeType", &StoreInfoArgs::store_type), arg("name", &StoreInfoArgs::name),
    arg("accessKey", &StoreInfoArgs::access_key), arg("secretKey", &StoreInfoArgs::secret_key),
    arg("region", &StoreInfoArgs::region),        arg("bucketName", &StoreInfoArgs::bucket_name),
    arg("endpoint", &StoreInfoArgs::endpoint)};
// Used by list_dir_by_pid and query_folders, so a key changed here changes both commands.
inline constexpr auto DIR_PAGE_FIELDS =
    std::tuple{arg("pid", &DirPageArgs::pid), arg("orderType", &DirPageArgs::order_type),
               arg("pageNo", &DirPageArgs::page_no), arg("pageSize", &DirPageArgs::page_size)};
inline constexpr auto FILE_IDS_TO_FIELDS =
    std::tuple{arg("fileIds", &FileIdsToArgs::file_ids), arg("toFileId", &FileIdsToArgs::to_file_id)};
// Shared by star_files, add_play_list, preload_files, preload_files_thumb and delete_files; an
// edit here alters the interface of all five.
inline constexpr auto FILE_IDS_FIELDS = std::tuple{arg("fileIds", &FileIdsArgs::file_ids)};
inline constexpr auto PAGE_FIELDS = std::tuple{arg("pageNo", &PageArgs::page_no), arg("pageSize", &PageArgs::page_size)};
// Shared by the four task lists, uploading and downloading, running and finished.
inline constexpr auto TASK_PAGE_FIELDS =
    std::tuple{arg("pageNo", &TaskPageArgs::page_no), arg("pageSize", &TaskPageArgs::page_size)};
inline constexpr auto TASK_ID_FIELDS = std::tuple{arg("taskId", &TaskIdArgs::task_id)};

// Settings.
inline constexpr auto APP_SETUP = command_spec(
    "app_setup",
    std::tuple{arg("name", &AppSetupArgs::name), arg("password", &AppSetupArgs::password),
               arg("lang", &AppSetupArgs::lang), arg("cacheSize", &AppSetupArgs::cache_size),
               arg("storeType", &AppSetupArgs::store_type), arg("storeName", &AppSetupArgs::store_name),
               arg("accessKey", &AppSetupArgs::access_key), arg("secretKey", &AppSetupArgs::secret_key),
               arg("region", &AppSetupArgs::region), arg("bucketName", &AppSetupArgs::bucket_name),
               arg("endpoint", &AppSetupArgs::endpoint), arg("syncUrl", &AppSetupArgs::sync_url),
               arg("syncAccessKey", &AppSetupArgs::sync_access_key),
               arg("syncSecretKey", &AppSetupArgs::sync_secret_key)});
// Not among KEY_GATED_COMMANDS, so a password can still be checked while the key is withheld.
inline constexpr auto VALIDATE_PASSWORD =
    command_spec("validate_password", std::tuple{arg("password", &PasswordArgs::password)});
// Answered by the dispatcher itself; its payload is never examined.
inline constexpr auto NEED_PASSWORD = no_args_spec("need_password");
inline constexpr auto QUERY_BASE_SETTINGS = no_args_spec("query_base_settings");
// Refused while the key is withheld, whereas query_base_settings still runs then: the gate list
// names the modifying command only.
inline constexpr auto MODIFY_BASE_SETTINGS = command_spec(
    "modify_base_settings",
    std::tuple{arg("settingId", &ModifyBaseSettingsArgs::setting_id), arg("lang", &ModifyBaseSettingsArgs::lang),
               arg("syncUrl", &ModifyBaseSettingsArgs::sync_url),
               arg("syncAccessKey", &ModifyBaseSettingsArgs::sync_access_key),
               arg("syncSecretKey", &ModifyBaseSettingsArgs::sync_secret_key)});
// KEY_GATED_COMMANDS reads the name from this constant, so changing the text here moves the call
// and its gate together.
inline constexpr auto ADD_STORE_INFO = command_spec("add_store_info", STORE_INFO_FIELDS);
// The id comes first and the rest follows the order of STORE_INFO_FIELDS. A field added to one
// store table does not appear in the other by itself.
inline constexpr auto MODIFY_STORE_INFO = command_spec(
    "modify_store_info",
    std::tuple{arg("id", &ModifyStoreInfoArgs::id), arg("storeType", &ModifyStoreInfoArgs::store_type),
               arg("name", &ModifyStoreInfoArgs::name), arg("accessKey", &ModifyStoreInfoArgs::access_key),
               arg("secretKey", &ModifyStoreInfoArgs::secret_key), arg("region", &ModifyStoreInfoArgs::region),
               arg("bucketName", &ModifyStoreInfoArgs::bucket_name),
               arg("endpoint", &ModifyStoreInfoArgs::endpoint)});
inline constexpr auto QUERY_STORE = no_args_spec("query_store");

// Browsing and editing.
inline constexpr auto CREATE_DIR = command_spec(
    "create_dir", std::tuple{arg("pid", &CreateDirArgs::pid), arg("name", &CreateDirArgs::name),
                             arg("isEncrypt", &CreateDirArgs::is_encrypt), arg("storeId", &CreateDirArgs::store_id)});
inline constexpr auto LIST_DIR_BY_PID = command_spec("list_dir_by_pid", DIR_PAGE_FIELDS);
inline constexpr auto QUERY_FOLDERS = command_spec("query_folders", DIR_PAGE_FIELDS);
inline constexpr auto GET_FILE_INFO = command_spec("get_file_info", std::tuple{arg("id", &IdArgs::id)});
// Same table as copy_files, so the two calls differ in nothing but the command name.
inline constexpr auto MOVE_FILES = command_spec("move_files", FILE_IDS_TO_FIELDS);
inline constexpr auto COPY_FILES = command_spec("copy_files", FILE_IDS_TO_FIELDS);
inline constexpr auto RENAME_FILE = command_spec(
    "rename_file", std::tuple{arg("fileId", &RenameFileArgs::file_id), arg("name", &RenameFileArgs::name)});
inline constexpr auto STAR_FILES = command_spec("star_files", FILE_IDS_FIELDS);
// Takes the folder and the order as well as the file, since neighbours depend on how the list is
// sorted. There are no page keys.
inline constexpr auto GET_PREV_NEXT_FILE = command_spec(
    "get_prev_next_file", std::tuple{arg("fileId", &PrevNextFileArgs::file_id), arg("pid", &PrevNextFileArgs::pid),
                                     arg("orderType", &PrevNextFileArgs::order_type)});
inline constexpr auto QUERY_RECENT_FILES = command_spec("query_recent_files", PAGE_FIELDS);
// Has the order and page keys of DIR_PAGE_FIELDS, but with keyWord in place of pid, hence a table
// of its own.
inline constexpr auto SEARCH = command_spec(
    "search", std::tuple{arg("keyWord", &SearchArgs::key_word), arg("orderType", &SearchArgs::order_type),
                         arg("pageNo", &SearchArgs::page_no), arg("pageSize", &SearchArgs::page_size)});
inline constexpr auto SEARCH_HISTORY = no_args_spec("search_history");
inline constexpr auto QUERY_FAVORITE_FILES = command_spec("query_favorite_files", PAGE_FIELDS);
inline constexpr auto ADD_PLAY_LIST = command_spec("add_play_list", FILE_IDS_FIELDS);
inline constexpr auto QUERY_PLAYLIST = no_args_spec("query_playlist");
inline constexpr auto CLEAN_PLAYLIST = no_args_spec("clean_playlist");
inline constexpr auto PRELOAD_FILES = command_spec("preload_files", FILE_IDS_FIELDS);
inline constexpr auto PRELOAD_FILES_THUMB = command_spec("preload_files_thumb", FILE_IDS_FIELDS);
// Gated like the preload commands, so no body runs for it while the key is withheld.
inline constexpr auto STREAM_URI = command_spec("stream_uri", std::tuple{arg("fileId", &FileIdArgs::file_id)});

// Transfers, tasks and trash.
inline constexpr auto UPLOAD_FILES = command_spec(
    "upload_files",
    std::tuple{arg("filePaths", &UploadFilesArgs::file_paths), arg("toFolderId", &UploadFilesArgs::to_folder_id)});
inline constexpr auto DOWNLOAD_FILES =
    command_spec("download_files", std::tuple{arg("fileIdList", &DownloadFilesArgs::file_id_list)});
// The finished list uses the same argument struct; only the running lists need the event channel
// in CallContext as well.
inline constexpr auto QUERY_UPLOADING_TASK = command_spec("query_uploading_task", TASK_PAGE_FIELDS);
inline constexpr auto QUERY_UPLOAD_FINISH_TASK = command_spec("query_upload_finish_task", TASK_PAGE_FIELDS);
inline constexpr auto QUERY_DOWNLOADING_TASK = command_spec("query_downloading_task", TASK_PAGE_FIELDS);
inline constexpr auto QUERY_DOWNLOAD_FINISH_TASK = command_spec("query_download_finish_task", TASK_PAGE_FIELDS);
// One taskId per call, unlike the file commands, which take lists.
inline constexpr auto DELETE_UPLOADING_TASK = command_spec("delete_uploading_task", TASK_ID_FIELDS);
inline constexpr auto DELETE_DOWNLOADING_TASK = command_spec("delete_downloading_task", TASK_ID_FIELDS);
// Reads the ids under fileIds, while do_delete_files and restore_delete_files read theirs under
// ids. The tables are therefore not interchangeable.
inline constexpr auto DELETE_FILES = command_spec("delete_files", FILE_IDS_FIELDS);
inline constexpr auto QUERY_TO_DELETE_FILES = no_args_spec("query_to_delete_files");
inline constexpr auto DO_DELETE_FILES = command_spec(
    "do_delete_files",
    std::tuple{arg("ids", &DoDeleteFilesArgs::ids), arg("isDeleteAll", &DoDeleteFilesArgs::is_delete_all)});
inline constexpr auto RESTORE_DELETE_FILES =
    command_spec("restore_delete_files", std::tuple{arg("ids", &IdsArgs::ids)});

// Every command, in the order of the command interface.
inline constexpr auto ALL_COMMANDS = std::tuple{
    APP_SETUP,          VALIDATE_PASSWORD,        NEED_PASSWORD,           QUERY_BASE_SETTINGS,
    MODIFY_BASE_SETTINGS, ADD_STORE_INFO,         MODIFY_STORE_INFO,       QUERY_STORE,
    LIST_DIR_BY_PID,    QUERY_FOLDERS,            GET_FILE_INFO,           CREATE_DIR,
    MOVE_FILES,         COPY_FILES,               RENAME_FILE,             STAR_FILES,
    GET_PREV_NEXT_FILE, QUERY_RECENT_FILES,       SEARCH,                  SEARCH_HISTORY,
    QUERY_FAVORITE_FILES, ADD_PLAY_LIST,          QUERY_PLAYLIST,          CLEAN_PLAYLIST,
    PRELOAD_FILES,      PRELOAD_FILES_THUMB,      STREAM_URI,              UPLOAD_FILES,
    DOWNLOAD_FILES,     QUERY_UPLOADING_TASK,     QUERY_UPLOAD_FINISH_TASK, QUERY_DOWNLOADING_TASK,
    QUERY_DOWNLOAD_FINISH_TASK, DELETE_UPLOADING_TASK, DELETE_DOWNLOADING_TASK, DELETE_FILES,
    QUERY_TO_DELETE_FILES, DO_DELETE_FILES,       RESTORE_DELETE_FILES};

// Derived from the tuple, so the name array in command_args.cpp grows with it. A spec defined
// above but left out of ALL_COMMANDS could still be registered, yet is_command_name would not know
// it.
inline constexpr std::size_t COMMAND_COUNT = std::tuple_size_v<decltype(ALL_COMMANDS)>;
// Stops the build when a command is added or dropped without updating this number. It compares the
// count alone: a spec listed twice in place of another would still give 39.
static_assert(COMMAND_COUNT == 39);

// True when name is one of the 39 command names (exact, case-sensitive).
bool is_command_name(std::string_view name);

}  // namespace orvel_depot_lib
