# The store tests talk to s3rver over TLS and to the test sync server; scripts/test-services starts both
# before the first of them and stops them after the last, also when tests fail.
orvel_area_services(store)

# The tests' own small HTTPS servers (replies that a real store would not give) use cpp-httplib.
pkg_check_modules(ORVEL_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_store PRIVATE PkgConfig::ORVEL_TEST_HTTPLIB)
