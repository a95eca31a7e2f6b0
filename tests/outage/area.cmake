# The outage tests kill their area's s3rver in the middle of a request and start it again on the same
# port (scripts/test-services restart-s3). They have services of their own, so no other area's requests
# meet the outage, and they hold one lock, so no two of them restart the store under each other.
orvel_area_services(outage)
list(APPEND ORVEL_AREA_TEST_PROPERTIES RESOURCE_LOCK outage_s3rver)

# The store fixture's small servers use cpp-httplib.
pkg_check_modules(ORVEL_OUTAGE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_outage PRIVATE PkgConfig::ORVEL_OUTAGE_HTTPLIB)
