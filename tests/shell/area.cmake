# The bridge abuse tests make a compressed body at test time.
pkg_check_modules(ORVEL_TEST_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(test_shell PRIVATE PkgConfig::ORVEL_TEST_ZLIB)
