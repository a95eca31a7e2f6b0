# The sync tests talk to the test sync server (and, for the program's first-run set-up, to s3rver);
# scripts/test-services starts both before the first of them and stops them after the last, also when
# tests fail. Every test works under a sync user of its own, so the tests share nothing on the server.
orvel_area_services(sync)

pkg_check_modules(ORVEL_SYNC_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_sync PRIVATE PkgConfig::ORVEL_SYNC_TEST_HTTPLIB)
