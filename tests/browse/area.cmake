# The browsing tests run the program through its bridge on a catalog set up against s3rver (the
# first-run set-up checks its store); scripts/test-services starts the services before the first test
# and stops them after the last, also when tests fail.
set(ORVEL_BROWSE_SERVICES "${CMAKE_CURRENT_BINARY_DIR}/services/browse")
add_test(NAME browse.services.start
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" start "${ORVEL_BROWSE_SERVICES}")
add_test(NAME browse.services.stop
         COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/test-services" stop "${ORVEL_BROWSE_SERVICES}")
set_tests_properties(browse.services.start PROPERTIES FIXTURES_SETUP browse_services LABELS browse TIMEOUT 120)
set_tests_properties(browse.services.stop PROPERTIES FIXTURES_CLEANUP browse_services LABELS browse TIMEOUT 60)
list(APPEND ORVEL_AREA_TEST_PROPERTIES FIXTURES_REQUIRED browse_services
     ENVIRONMENT "ORVEL_TEST_SERVICES=${ORVEL_BROWSE_SERVICES}")
