# The upload tests send chunks to s3rver over TLS (and to small HTTPS servers of their own);
# scripts/test-services starts the services before the first of them and stops them after the last.
orvel_area_services(upload)

pkg_check_modules(ORVEL_UPLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_upload PRIVATE PkgConfig::ORVEL_UPLOAD_HTTPLIB)
