# The download tests talk to s3rver over TLS; scripts/test-services starts it (with the test sync
# server) before the first of them and stops it after the last, also when tests fail.
orvel_area_services(download)

# Stores that answer what s3rver would not (redirects, errors, bodies cut short) use cpp-httplib.
pkg_check_modules(ORVEL_DOWNLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_download PRIVATE PkgConfig::ORVEL_DOWNLOAD_HTTPLIB)
