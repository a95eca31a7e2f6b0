# The sync tests talk to the test sync server (and, for the program's first-run set-up, to s3rver);
# scripts/test-services starts both before the first of them and stops them after the last, also when
# tests fail. Every test works under a sync user of its own, so the tests share nothing on the server.
set(ORVEL_SYNC_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/sync")
add_test(NAME sync.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_SYNC_SERVICES}")
add_test(NAME sync.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_SYNC_SERVICES}")
set_tests_properties(sync.services.start PROPERTIES FIXTURES_SETUP sync_services LABELS sync TIMEOUT 120)
set_tests_properties(sync.services.stop PROPERTIES FIXTURES_CLEANUP sync_services LABELS sync TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED sync_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_SYNC_SERVICES}")

pkg_check_modules(ORVEL_SYNC_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_sync PRIVATE PkgConfig::ORVEL_SYNC_TEST_HTTPLIB)
