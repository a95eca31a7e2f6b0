# The transfer tests upload, download and delete through the program against s3rver over TLS;
# scripts/test-services starts the services before the first of them and stops them after the last.
set(ORVEL_TRANSFER_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/transfer")
add_test(NAME transfer.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_TRANSFER_SERVICES}")
add_test(NAME transfer.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_TRANSFER_SERVICES}")
set_tests_properties(transfer.services.start PROPERTIES FIXTURES_SETUP transfer_services LABELS transfer TIMEOUT 120)
set_tests_properties(transfer.services.stop PROPERTIES FIXTURES_CLEANUP transfer_services LABELS transfer TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED transfer_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_TRANSFER_SERVICES}")

pkg_check_modules(ORVEL_TRANSFER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_transfer PRIVATE PkgConfig::ORVEL_TRANSFER_HTTPLIB)
