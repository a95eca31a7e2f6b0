# The store tests talk to s3rver over TLS and to the test sync server; scripts/test-services starts both
# before the first of them and stops them after the last, also when tests fail.
set(ORVEL_STORE_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/store")
add_test(NAME store.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_STORE_SERVICES}")
add_test(NAME store.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_STORE_SERVICES}")
set_tests_properties(store.services.start PROPERTIES FIXTURES_SETUP store_services LABELS store TIMEOUT 120)
set_tests_properties(store.services.stop PROPERTIES FIXTURES_CLEANUP store_services LABELS store TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED store_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_STORE_SERVICES}")

# The tests' own small HTTPS servers (replies that a real store would not give) use cpp-httplib.
pkg_check_modules(ORVEL_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_store PRIVATE PkgConfig::ORVEL_TEST_HTTPLIB)
