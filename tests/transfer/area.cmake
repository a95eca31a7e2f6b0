# The transfer tests upload, download and delete through the program against s3rver over TLS;
# scripts/test-services starts the services before the first of them and stops them after the last.
orvel_area_services(transfer)

pkg_check_modules(ORVEL_TRANSFER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_transfer PRIVATE PkgConfig::ORVEL_TRANSFER_HTTPLIB)
