# The store tests that run against both test stores: s3rver, and the Ceph S3 gateway, which checks every
# signature (s3rver checks none). scripts/test-services starts both before the first test (the gateway
# takes some 15 s, which is why only this area asks for it) and stops them after the last.
orvel_area_services(gateway GATEWAY)

# The program's stream route is read with cpp-httplib.
pkg_check_modules(ORVEL_GATEWAY_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_gateway PRIVATE PkgConfig::ORVEL_GATEWAY_HTTPLIB)
