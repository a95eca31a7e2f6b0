// The browsing and editing commands of the file views: listing and details, new folders, rename, move
// and copy, favourites, the playlist, previous/next picture, recent files, search and its history.
//
// Each body answers with the result envelope and never fails outside it: a validation report as its
// lines, an error as its message key. Every body runs in an INFO span named after the command (target
// orvel_depot_lib::gfile::api) with its arguments as fields. Blocking (catalog statements); each runs
// in the task of its call, and any number may run at once.
#pragma once

#include "app/catalog/context.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/response.h"

namespace orvel_depot_lib::gfile {

// Registers every command below with the dispatcher, on the process-wide context.
void register_browse_commands(Dispatcher& dispatcher);

// Listing and details.
ResponseResult list_dir_by_pid_command(AppContext& ctx, const DirPageArgs& args);
ResponseResult query_folders_command(AppContext& ctx, const DirPageArgs& args);
ResponseResult get_file_info_command(AppContext& ctx, const IdArgs& args);
ResponseResult get_prev_next_file_command(AppContext& ctx, const PrevNextFileArgs& args);
ResponseResult query_recent_files_command(AppContext& ctx, const PageArgs& args);
ResponseResult search_command(AppContext& ctx, const SearchArgs& args);
ResponseResult search_history_command(AppContext& ctx);

// Editing.
ResponseResult create_dir_command(AppContext& ctx, const CreateDirArgs& args);
ResponseResult rename_file_command(AppContext& ctx, const RenameFileArgs& args);
ResponseResult move_files_command(AppContext& ctx, const FileIdsToArgs& args);
ResponseResult copy_files_command(AppContext& ctx, const FileIdsToArgs& args);

// Favourites and the playlist.
ResponseResult star_files_command(AppContext& ctx, const FileIdsArgs& args);
ResponseResult query_favorite_files_command(AppContext& ctx, const PageArgs& args);
ResponseResult add_play_list_command(AppContext& ctx, const FileIdsArgs& args);
ResponseResult query_playlist_command(AppContext& ctx);
ResponseResult clean_playlist_command(AppContext& ctx);

}  // namespace orvel_depot_lib::gfile
