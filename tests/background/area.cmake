# The picture-job tests store thumbnails on s3rver over TLS; scripts/test-services starts the services
# before the first of them and stops them after the last.
orvel_area_services(background)

pkg_check_modules(ORVEL_BACKGROUND_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_background PRIVATE PkgConfig::ORVEL_BACKGROUND_HTTPLIB)
