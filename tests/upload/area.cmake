# The upload tests send chunks to s3rver over TLS (and to small HTTPS servers of their own);
# scripts/test-services starts the services before the first of them and stops them after the last.
set(ORVEL_UPLOAD_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/upload")
add_test(NAME upload.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_UPLOAD_SERVICES}")
add_test(NAME upload.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_UPLOAD_SERVICES}")
set_tests_properties(upload.services.start PROPERTIES FIXTURES_SETUP upload_services LABELS upload TIMEOUT 120)
set_tests_properties(upload.services.stop PROPERTIES FIXTURES_CLEANUP upload_services LABELS upload TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED upload_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_UPLOAD_SERVICES}")

pkg_check_modules(ORVEL_UPLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_upload PRIVATE PkgConfig::ORVEL_UPLOAD_HTTPLIB)
