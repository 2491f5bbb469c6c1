# The Debian package (CPack's DEB generator): `cpack -G DEB` in a build directory, or
# scripts/build-deb.sh, which also makes a development signing set-up when given none.
#
# Signing: the package carries the anchor certificate that the helper trusts
# (/etc/<AppID>/anchor.pem) and signatures of the helper and qenctl made with a team key
# under it. Both come from the vendor at build time, never from the source tree:
#   QEN_PACKAGE_ANCHOR        the anchor certificate (PEM)
#   QEN_PACKAGE_SIGNING_KEY   the team's code-signing key (PEM, unencrypted)
#   QEN_PACKAGE_SIGNING_CERT  the team's code-signing certificate (PEM)
#   QEN_PACKAGE_SIGNING_CHAIN intermediate certificates, when the team certificate has any
# Without them the package's install step fails and names what is missing.

set(QEN_PACKAGE_ANCHOR "" CACHE FILEPATH "Code-signing anchor certificate the package installs")
set(QEN_PACKAGE_SIGNING_KEY "" CACHE FILEPATH "Team code-signing key the package's executables are signed with")
set(QEN_PACKAGE_SIGNING_CERT "" CACHE FILEPATH "Team code-signing certificate")
set(QEN_PACKAGE_SIGNING_CHAIN "" CACHE FILEPATH "Intermediate certificates of the team certificate (optional)")

set(qen_bundle "opt/QEN.app/Contents")
set(qen_pkg "${CMAKE_CURRENT_LIST_DIR}")

install(TARGETS QENHelper qenctl qen-codesign qen-netprefs RUNTIME DESTINATION "${qen_bundle}/MacOS")
install(FILES "${qen_pkg}/systemd/${QEN_APP_ID}.Helper.service" "${qen_pkg}/systemd/${QEN_APP_ID}.Helper.socket"
        DESTINATION lib/systemd/system)
install(FILES "${qen_pkg}/sysusers.d/qen.conf" DESTINATION usr/lib/sysusers.d)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION "${qen_bundle}/Resources")
install(FILES "${qen_pkg}/debian/copyright" DESTINATION usr/share/doc/qen-helper)
install(FILES "${qen_pkg}/debian/lintian-overrides" DESTINATION usr/share/lintian/overrides RENAME qen-helper)
# Administrators find qenctl on their PATH; the signature beside the real file still applies.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin\")
file(CREATE_LINK /${qen_bundle}/MacOS/qenctl \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin/qenctl\" SYMBOLIC)")
# qenctl's manual page and bash completion, when the tree has them.
if(EXISTS "${CMAKE_SOURCE_DIR}/tools/qenctl/qenctl.1")
  install(CODE "execute_process(COMMAND gzip -9n -c \"${CMAKE_SOURCE_DIR}/tools/qenctl/qenctl.1\"
                OUTPUT_FILE \"${CMAKE_BINARY_DIR}/qenctl.1.gz\" COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES "${CMAKE_BINARY_DIR}/qenctl.1.gz" DESTINATION usr/share/man/man1)
endif()
foreach(completion "${CMAKE_SOURCE_DIR}/tools/qenctl/qenctl.bash-completion"
                   "${CMAKE_SOURCE_DIR}/tools/qenctl/completion/qenctl.bash")
  if(EXISTS "${completion}")
    install(FILES "${completion}" DESTINATION usr/share/bash-completion/completions RENAME qenctl)
    break()
  endif()
endforeach()
# The changelog of a native package, compressed as Debian policy wants it (no timestamp).
install(CODE "execute_process(COMMAND gzip -9n -c \"${qen_pkg}/debian/changelog\"
              OUTPUT_FILE \"${CMAKE_BINARY_DIR}/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES "${CMAKE_BINARY_DIR}/changelog.gz" DESTINATION usr/share/doc/qen-helper)

# nmap as the helper runs it: the distribution's program copied into the bundle (signed
# below with the team's key, so the helper's check at each scan passes), its data the
# distribution's through a link.
find_program(QEN_PACKAGE_NMAP nmap PATHS /usr/bin NO_DEFAULT_PATH)
if(QEN_PACKAGE_NMAP)
  install(PROGRAMS "${QEN_PACKAGE_NMAP}" DESTINATION "${qen_bundle}/Resources/nmap/bin")
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${qen_bundle}/Resources/nmap/share\")
file(CREATE_LINK /usr/share/nmap \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${qen_bundle}/Resources/nmap/share/nmap\" SYMBOLIC)")
  set(qen_signed_programs "MacOS/QENHelper:${QEN_APP_ID}.Helper MacOS/qenctl:${QEN_APP_ID} Resources/nmap/bin/nmap:${QEN_APP_ID}.nmap")
else()
  set(qen_signed_programs "MacOS/QENHelper:${QEN_APP_ID}.Helper MacOS/qenctl:${QEN_APP_ID}")
endif()

# The anchor the helper trusts, from the vendor.
if(QEN_PACKAGE_ANCHOR)
  install(FILES "${QEN_PACKAGE_ANCHOR}" DESTINATION "etc/${QEN_APP_ID}" RENAME anchor.pem)
endif()
# Last: the signatures of the bytes as installed (after any stripping).
install(CODE "
foreach(input QEN_PACKAGE_ANCHOR:${QEN_PACKAGE_ANCHOR} QEN_PACKAGE_SIGNING_KEY:${QEN_PACKAGE_SIGNING_KEY}
              QEN_PACKAGE_SIGNING_CERT:${QEN_PACKAGE_SIGNING_CERT})
  string(REGEX REPLACE \"^[A-Z_]+:\" \"\" file \"\${input}\")
  if(NOT file OR NOT EXISTS \"\${file}\")
    message(FATAL_ERROR \"The package needs the vendor's signing set-up (\${input} is no file): set QEN_PACKAGE_ANCHOR, QEN_PACKAGE_SIGNING_KEY and QEN_PACKAGE_SIGNING_CERT; scripts/build-deb.sh makes a development one\")
  endif()
endforeach()
set(chainArguments)
if(NOT \"${QEN_PACKAGE_SIGNING_CHAIN}\" STREQUAL \"\")
  set(chainArguments --chain \"${QEN_PACKAGE_SIGNING_CHAIN}\")
endif()
foreach(program ${qen_signed_programs})
  string(REPLACE \":\" \";\" parts \"\${program}\")
  list(GET parts 0 name)
  list(GET parts 1 identifier)
  execute_process(COMMAND \"$<TARGET_FILE:qen-codesign>\" sign --key \"${QEN_PACKAGE_SIGNING_KEY}\"
                          --cert \"${QEN_PACKAGE_SIGNING_CERT}\" \${chainArguments} --identifier \"\${identifier}\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${qen_bundle}/\${name}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qen-helper)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QEN")
set(CPACK_PACKAGE_CONTACT "QEN <support@qen.cz>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "privileged network helper of the QEN desktop application")
set(CPACK_PACKAGE_DESCRIPTION "A root service, started by its socket, that does for the QEN application
and the qenctl command what needs root: VLANs and network services in
NetworkManager, the DHCP guard, the hosts file, nmap scans, traceroute and
MTU probes, IPv4 aliases, MTUs and remembered Wi-Fi networks. Only members
of the group qen may connect, and only programs signed by the vendor are
served.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd (>= 247), network-manager, iproute2")
if(QEN_PACKAGE_NMAP)
  # The bundled program needs its libraries and data: the distribution's nmap brings both.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", nmap")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lsof")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file("${qen_pkg}/debian/conffiles.in" "${CMAKE_BINARY_DIR}/debian/conffiles" @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${qen_pkg}/debian/postinst;${qen_pkg}/debian/prerm;${qen_pkg}/debian/postrm;${CMAKE_BINARY_DIR}/debian/conffiles")
include(CPack)
