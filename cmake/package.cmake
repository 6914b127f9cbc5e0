# Install layout and the Debian package (cpack -G DEB, or scripts/package).
#
#   /usr/bin/orvane-ssp, /usr/bin/orvane-rollup
#   /usr/lib/systemd/system/orvane-ssp.service
#   /usr/share/orvane/clickhouse/*.sql, /usr/share/orvane/grafana/orvane.json,
#   /usr/share/orvane/accounts.example.json
#   /etc/orvane/orvane.env (conffile)
#   /usr/share/doc/orvane-ssp/README.md

install(TARGETS orvane-ssp orvane-rollup RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/orvane-ssp.service DESTINATION lib/systemd/system)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/clickhouse/ DESTINATION share/orvane/clickhouse
  FILES_MATCHING PATTERN "*.sql")
install(FILES ${PROJECT_SOURCE_DIR}/deploy/grafana/orvane.json DESTINATION share/orvane/grafana)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/accounts.example.json DESTINATION share/orvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/orvane-ssp)
# Holds secrets once filled in: root:orvane 0640 (the package's postinst sets the group).
install(FILES ${PROJECT_SOURCE_DIR}/deploy/orvane.env DESTINATION /etc/orvane
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

set(ORVANE_PACKAGE_VERSION "0.1.0" CACHE STRING "Version of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-ssp)
set(CPACK_PACKAGE_VERSION ${ORVANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvane operations <ops@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvane SSP: supply-side ad exchange service")
set(CPACK_PACKAGE_DESCRIPTION
  "Takes ad requests from publishers, asks demand-side platforms over OpenRTB 2.5, runs the auction and serves the notices, beacons and VAST documents that follow. Statistics go to ClickHouse; VAST documents wait in Redis.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The shared libraries the binaries link, found by dpkg-shlibdeps, plus what the
# maintainer scripts use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "redis-server, clickhouse-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
  ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
  ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
  ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
