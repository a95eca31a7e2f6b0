// The wiring of the command bodies that exist into the dispatcher. A command without a body is not
// registered, so a call of it is answered as an unknown command.
#pragma once

#include <array>
#include <string_view>

#include "app/catalog/context.h"
#include "app/command_args.h"
#include "app/dispatcher.h"

namespace orvel_depot_lib {

// The commands that change state or reach the store: while the main key is locked they would fail
// half-way or write what cannot be sealed, so the dispatcher refuses them with the key-locked error;
// so it does while a first-run set-up holds a key it may still take back.
inline constexpr std::array<std::string_view, 20> KEY_GATED_COMMANDS = {
    ADD_STORE_INFO.name,          MODIFY_STORE_INFO.name,      MODIFY_BASE_SETTINGS.name, CREATE_DIR.name,
    MOVE_FILES.name,              COPY_FILES.name,             RENAME_FILE.name,          STAR_FILES.name,
    ADD_PLAY_LIST.name,           CLEAN_PLAYLIST.name,         PRELOAD_FILES.name,        PRELOAD_FILES_THUMB.name,
    STREAM_URI.name,              UPLOAD_FILES.name,           DOWNLOAD_FILES.name,       DELETE_UPLOADING_TASK.name,
    DELETE_DOWNLOADING_TASK.name, DELETE_FILES.name,           DO_DELETE_FILES.name,      RESTORE_DELETE_FILES.name};

void register_commands(Dispatcher& dispatcher);

// Registers a body that needs nothing but the process-wide context and its arguments:
// Body(AppContext&, const Args&) -> ResponseResult.
template <class Spec, class Body>
void add_on_context(Dispatcher& dispatcher, const Spec& spec, Body body) {
  dispatcher.add(spec, [body](typename Spec::args_type args, const CallContext&) -> CommandReply {
    return body(*CONTEXT, args).to_json();
  });
}

}  // namespace orvel_depot_lib
