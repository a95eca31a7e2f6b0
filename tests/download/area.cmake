# The download tests talk to s3rver over TLS; scripts/test-services starts it (with the test sync
# server) before the first of them and stops it after the last, also when tests fail.
set(ORVEL_DOWNLOAD_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/download")
add_test(NAME download.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_DOWNLOAD_SERVICES}")
add_test(NAME download.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_DOWNLOAD_SERVICES}")
set_tests_properties(download.services.start PROPERTIES FIXTURES_SETUP download_services LABELS download TIMEOUT 120)
set_tests_properties(download.services.stop PROPERTIES FIXTURES_CLEANUP download_services LABELS download TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED download_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_DOWNLOAD_SERVICES}")

# Stores that answer what s3rver would not (redirects, errors, bodies cut short) use cpp-httplib.
pkg_check_modules(ORVEL_DOWNLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_download PRIVATE PkgConfig::ORVEL_DOWNLOAD_HTTPLIB)
