# Compiles the built web interface (ui/web/dist) and the application configuration (ui/shell) into
# orvel_depot_lib as Brotli streams. Without a built interface a placeholder entry page is embedded, so the
# program always builds; `make run` and `make test` build the interface first when ui/web exists.
add_executable(orvel-embed-files "${CMAKE_SOURCE_DIR}/tools/embed_files.cpp")
target_link_libraries(orvel-embed-files PRIVATE orvel::deps)
# A build tool: keep it fast and out of the sanitizers' way in Debug builds.
target_compile_options(orvel-embed-files PRIVATE -O2 -fno-sanitize=all)
target_link_options(orvel-embed-files PRIVATE -fno-sanitize=all)

set(ORVEL_WEB_DIST "${CMAKE_SOURCE_DIR}/ui/web/dist")
# Watched even while missing, so a first interface build switches away from the placeholder.
file(GLOB_RECURSE ORVEL_WEB_DIST_FILES CONFIGURE_DEPENDS "${ORVEL_WEB_DIST}/*")
if(NOT EXISTS "${ORVEL_WEB_DIST}/index.html")
  set(ORVEL_WEB_DIST "${CMAKE_SOURCE_DIR}/cmake/placeholder-web")
endif()
set(ORVEL_GENERATED "${CMAKE_BINARY_DIR}/generated")

function(orvel_embed_folder output files_fn hashes_fn folder)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${folder}/*")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ORVEL_GENERATED}"
    COMMAND orvel-embed-files "${output}" ${files_fn} ${hashes_fn} "${folder}"
    DEPENDS orvel-embed-files ${inputs}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(orvel_depot_lib PRIVATE "${output}")
endfunction()

orvel_embed_folder("${ORVEL_GENERATED}/embedded_web_files.cpp" embedded_web_files embedded_script_hashes
                   "${ORVEL_WEB_DIST}")
orvel_embed_folder("${ORVEL_GENERATED}/embedded_shell_files.cpp" embedded_shell_files - "${CMAKE_SOURCE_DIR}/ui/shell")
