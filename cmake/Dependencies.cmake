# One interface target, orvel::deps, carrying every native library the program links against.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(ORVEL_PKGS REQUIRED IMPORTED_TARGET
  sqlite3 lmdb libsodium libgcrypt libargon2 libcurl spdlog fmt openssl)

add_library(orvel_deps INTERFACE)
add_library(orvel::deps ALIAS orvel_deps)
target_link_libraries(orvel_deps INTERFACE PkgConfig::ORVEL_PKGS nlohmann_json::nlohmann_json Threads::Threads)
# spdlog from Debian is built against the system fmt.
target_compile_definitions(orvel_deps INTERFACE SPDLOG_FMT_EXTERNAL SPDLOG_COMPILED_LIB)

# IDNA (UTS #46) for sync server addresses with a non-ASCII domain name.
pkg_check_modules(ORVEL_IDN2 REQUIRED IMPORTED_TARGET libidn2)
target_link_libraries(orvel_deps INTERFACE PkgConfig::ORVEL_IDN2)

# The shell bridge's event-driven HTTP server: Boost.Asio with Boost.Beast's HTTP parser, header-only
# and found in the system include folder (only its presence is checked here).
find_package(Boost 1.74 REQUIRED)

# The HTTP client of the tests and benches (Debian builds cpp-httplib as a shared library).
pkg_check_modules(ORVEL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(orvel_deps INTERFACE PkgConfig::ORVEL_HTTPLIB)

# Brotli: the decoder serves the embedded web assets at run time; the encoder only runs at build time.
pkg_check_modules(ORVEL_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
target_link_libraries(orvel_deps INTERFACE PkgConfig::ORVEL_BROTLI)

# The desktop window: GTK 3 with WebKitGTK 4.1.
pkg_check_modules(ORVEL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
target_link_libraries(orvel_deps INTERFACE PkgConfig::ORVEL_GTK)

# Thumbnails (libvips, shrink-on-load) and picture tags (exiv2).
pkg_check_modules(ORVEL_IMAGING REQUIRED IMPORTED_TARGET vips exiv2)
target_link_libraries(orvel_deps INTERFACE PkgConfig::ORVEL_IMAGING)
