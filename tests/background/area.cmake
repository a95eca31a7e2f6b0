# The picture-job tests store thumbnails on s3rver over TLS; scripts/test-services starts the services
# before the first of them and stops them after the last.
set(ORVEL_BACKGROUND_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/background")
add_test(NAME background.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_BACKGROUND_SERVICES}")
add_test(NAME background.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_BACKGROUND_SERVICES}")
set_tests_properties(background.services.start PROPERTIES FIXTURES_SETUP background_services LABELS background
                     TIMEOUT 120)
set_tests_properties(background.services.stop PROPERTIES FIXTURES_CLEANUP background_services LABELS background
                     TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED background_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_BACKGROUND_SERVICES}")

pkg_check_modules(ORVEL_BACKGROUND_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_background PRIVATE PkgConfig::ORVEL_BACKGROUND_HTTPLIB)
