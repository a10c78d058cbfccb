# What `cmake --install` gives besides the programs, and the packages made
# from it with CPack: on Linux a Debian package (cpack -G DEB), from the
# Windows cross build a zip (cpack -G ZIP). Both carry the project's one
# version, PROJECT_VERSION.
#
# Other parts of the build add to the Debian package by installing into the
# layout of InstallLayout.cmake; Debian packages their files need at run time
# beyond the shared libraries (which dpkg-shlibdeps finds) go into the global
# property VELMAR_DEBIAN_DEPENDS, those that only some uses need into
# VELMAR_DEBIAN_RECOMMENDS, set before this file is included:
#   set_property(GLOBAL APPEND PROPERTY VELMAR_DEBIAN_DEPENDS "python3 (>= 3.11~)")
#   set_property(GLOBAL APPEND PROPERTY VELMAR_DEBIAN_RECOMMENDS python3-pandas)

set(VELMAR_VERSION ${PROJECT_VERSION})
set(VELMAR_MAINTAINER "Velmar developers <velmar@example.org>" CACHE STRING
    "Maintainer named in the Debian package")

# -- For hosts: the header; on Linux also the CMake package and pkg-config.
install(FILES ${CMAKE_SOURCE_DIR}/include/velmar/plugin.h DESTINATION ${VELMAR_INSTALL_INCLUDEDIR}/velmar)
if(WIN32)
  install(TARGETS velmar_plugin RUNTIME DESTINATION ${VELMAR_INSTALL_PLUGINDIR})
else()
  set_target_properties(velmar_plugin PROPERTIES EXPORT_NAME Plugin)
  set_target_properties(velmar_headers PROPERTIES EXPORT_NAME Headers)
  install(TARGETS velmar_plugin velmar_headers EXPORT VelmarTargets
          LIBRARY DESTINATION ${VELMAR_INSTALL_PLUGINDIR})
  install(EXPORT VelmarTargets NAMESPACE Velmar:: DESTINATION ${VELMAR_INSTALL_CMAKEDIR})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VelmarConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/VelmarConfig.cmake
    INSTALL_DESTINATION ${VELMAR_INSTALL_CMAKEDIR} PATH_VARS VELMAR_INSTALL_DEMODIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VelmarConfigVersion.cmake
    VERSION ${VELMAR_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/VelmarConfig.cmake ${CMAKE_BINARY_DIR}/package/VelmarConfigVersion.cmake
          DESTINATION ${VELMAR_INSTALL_CMAKEDIR})

  # The pkg-config file names absolute paths, so it is written when the
  # prefix is known: at install time.
  get_target_property(plugin_name velmar_plugin OUTPUT_NAME)
  install(CODE "
    set(VELMAR_VERSION \"${VELMAR_VERSION}\")
    set(VELMAR_INSTALL_INCLUDEDIR \"${VELMAR_INSTALL_INCLUDEDIR}\")
    set(VELMAR_INSTALL_PLUGINDIR \"${VELMAR_INSTALL_PLUGINDIR}\")
    set(VELMAR_INSTALL_DEMODIR \"${VELMAR_INSTALL_DEMODIR}\")
    set(VELMAR_PLUGIN_FILE_NAME \"${plugin_name}${CMAKE_SHARED_LIBRARY_SUFFIX}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/velmar.pc.in\" \"${CMAKE_BINARY_DIR}/package/velmar.pc\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/package/velmar.pc DESTINATION ${VELMAR_INSTALL_PKGCONFIGDIR})
endif()

# -- The examples and the documents.
# The JSON Lines examples, and the CSV extract with its mapping and tables.
file(GLOB example_files ${CMAKE_SOURCE_DIR}/examples/*.jsonl)
install(FILES ${example_files} ${CMAKE_SOURCE_DIR}/examples/README.md DESTINATION ${VELMAR_INSTALL_EXAMPLESDIR})
file(GLOB extract_files ${CMAKE_SOURCE_DIR}/examples/*.csv ${CMAKE_SOURCE_DIR}/examples/*.columns)
install(FILES ${extract_files} DESTINATION ${VELMAR_INSTALL_EXAMPLESDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/apc-extract.tables DESTINATION ${VELMAR_INSTALL_EXAMPLESDIR})
if(WIN32)
  # The Windows README names the zip's architecture: 32-bit (x86) or 64-bit (x64).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VELMAR_WINDOWS_BITS 64)
    set(VELMAR_WINDOWS_MACHINE x64)
  else()
    set(VELMAR_WINDOWS_BITS 32)
    set(VELMAR_WINDOWS_MACHINE x86)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/package/COPYRIGHT.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/COPYRIGHT.txt
          DESTINATION ${VELMAR_INSTALL_DOCDIR})
else()
  # Debian wants the changelog and the manual page compressed, without a
  # time stamp in the gzip header.
  find_program(VELMAR_GZIP gzip REQUIRED)
  string(TIMESTAMP VELMAR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
  execute_process(COMMAND ${VELMAR_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/package/changelog
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/package/changelog.gz
          ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${VELMAR_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
          RENAME velmar)
  # velmar serve as a system service, and its configuration. Installed into
  # /usr (the package), they go where the system looks for them (/lib/systemd,
  # /etc); into any other prefix, under it.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(velmar_unit_dir /lib/systemd/system)
      set(velmar_config_dir /etc/velmar)
    else()
      set(velmar_unit_dir \${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
      set(velmar_config_dir \${CMAKE_INSTALL_PREFIX}/etc/velmar)
    endif()
    file(INSTALL ${CMAKE_SOURCE_DIR}/packaging/debian/velmar-serve.service DESTINATION \${velmar_unit_dir})
    file(INSTALL ${CMAKE_SOURCE_DIR}/packaging/serve.conf DESTINATION \${velmar_config_dir})
  ")
  # The configuration is the administrator's: dpkg keeps their changes.
  file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "/etc/velmar/serve.conf\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # The manual page, made from the help texts of the built velmar.
  find_program(VELMAR_HELP2MAN help2man)
  if(TARGET velmar AND VELMAR_HELP2MAN)
    set(man_page ${CMAKE_BINARY_DIR}/package/velmar.1)
    add_custom_command(OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -DVELMAR=$<TARGET_FILE:velmar> -DHELP2MAN=${VELMAR_HELP2MAN}
              -DVERSION=${VELMAR_VERSION} -DOUTPUT=${man_page} -P ${CMAKE_SOURCE_DIR}/cmake/GenerateManPage.cmake
      COMMAND ${VELMAR_GZIP} -9 -n -f ${man_page}
      DEPENDS velmar ${CMAKE_SOURCE_DIR}/cmake/GenerateManPage.cmake
      COMMENT "Writing the manual page of velmar from its help texts"
      VERBATIM)
    add_custom_target(velmar_man_page ALL DEPENDS ${man_page}.gz)
    install(FILES ${man_page}.gz DESTINATION ${VELMAR_INSTALL_MANDIR}/man1)
  elseif(TARGET velmar)
    message(STATUS "help2man not found: no manual page (./scripts/setup installs it)")
  endif()
endif()

# -- The packages.
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VENDOR "The Velmar developers")
set(CPACK_PACKAGE_VERSION ${VELMAR_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grouping plug-in for hospital activity data (HRGs)")
set(CPACK_PACKAGE_DESCRIPTION
"Velmar assigns Healthcare Resource Groups (HRGs), derived data items and
grouping errors to spells of patient activity, by seven methods (APC, ACC,
PCC, NCC, NAC, EM, NRD), driven entirely by six enciphered reference files.
.
This package holds the plug-in library, the velmar command-line host, the
Python package velmar, a small synthetic demo classification with example
requests, and the C header, CMake package and pkg-config file for hosts that
embed the plug-in.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Velmar-${VELMAR_VERSION}-win${VELMAR_WINDOWS_BITS})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMAR_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  foreach(relation DEPENDS RECOMMENDS)
    get_property(packages GLOBAL PROPERTY VELMAR_DEBIAN_${relation})
    if(packages)
      list(REMOVE_DUPLICATES packages)
      list(JOIN packages ", " CPACK_DEBIAN_PACKAGE_${relation})
    endif()
  endforeach()
endif()
include(CPack)

# -- The installed tree as integrators get it (tests/package/check-installed.sh).
# Not in sanitizer builds: the tiny hosts it compiles against the installed
# plug-in are plain programs, and a sanitized library refuses to load into them.
if(VELMAR_BUILD_TESTS AND TARGET velmar AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME InstalledTree.TinyHostsAndVelmarGroupTheExamples
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check-installed.sh --install ${CMAKE_BINARY_DIR} ${VELMAR_VERSION})
  set_tests_properties(InstalledTree.TinyHostsAndVelmarGroupTheExamples PROPERTIES TIMEOUT 300)
endif()
