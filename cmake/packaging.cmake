# SPDX-License-Identifier: Apache-2.0
# What 'cmake --install' puts on the board, and the Debian package made of it
# ('cpack -G DEB' in a build tree configured for /usr; scripts/package.sh).
#
# The files that name an installed path (libboard.pc, the systemd unit) are
# written at install time, so they name the prefix actually installed to:
# 'cmake --install --prefix DIR' and the package both get their own.

# Programs in a system directory find libboard there; elsewhere they look
# beside themselves, so that an install into any prefix runs as it stands.
if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set_target_properties(smartfan boardctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

# Four components, one Debian package each: smartfan (the daemon, boardctl,
# the units, the alert rules), libboard (the shared library), dev (what
# building against the library needs) and python (the Python package over the
# library).
install(TARGETS smartfan boardctl RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT smartfan)
install(TARGETS board EXPORT libboardTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libboard NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY board/include/board DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# A stripped install (the packages) also drops the sections that only name
# the compiler, as Debian's own strip does.
set(STRIPPED_TARGETS smartfan boardctl board)
set(STRIPPED_DIRS SBINDIR SBINDIR LIBDIR)
set(STRIPPED_COMPONENTS smartfan smartfan libboard)
foreach(target dir component IN ZIP_LISTS STRIPPED_TARGETS STRIPPED_DIRS STRIPPED_COMPONENTS)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}/$<TARGET_FILE_NAME:${target}>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()"
    COMPONENT ${component})
endforeach()

# The Python package: pure Python over the shared library, where Debian's
# Python 3 looks for the modules of packages (under another prefix, inside
# it).
set(SMARTFAN_PYTHON_DIR lib/python3/dist-packages CACHE PATH "Where the Python package libboard goes")
install(DIRECTORY python/libboard DESTINATION ${SMARTFAN_PYTHON_DIR} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# find_package(libboard) gives the imported target libboard::board.
include(CMakePackageConfigHelpers)
set(LIBBOARD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/libboard)
install(EXPORT libboardTargets NAMESPACE libboard:: DESTINATION ${LIBBOARD_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/libboardConfig.cmake.in libboardConfig.cmake
                              INSTALL_DESTINATION ${LIBBOARD_CMAKE_DIR})
write_basic_package_version_file(libboardConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libboardConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/libboardConfigVersion.cmake
        DESTINATION ${LIBBOARD_CMAKE_DIR} COMPONENT dev)

# Where systemd and udev look for units and rules: the directories their
# pkg-config files name, else Debian 12's; under another prefix, inside it.
function(system_dir var package variable debian12_dir)
  set(${var} "" CACHE PATH "Where ${package} files go (default: ${package}'s own directory)")
  if(${var})
    return()
  endif()
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    string(REGEX REPLACE "^/" "" relative ${debian12_dir})
    set(${var} ${relative} PARENT_SCOPE)
    return()
  endif()
  pkg_get_variable(dir ${package} ${variable})
  if(NOT dir)
    set(dir ${debian12_dir})
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
system_dir(SMARTFAN_UNIT_DIR systemd systemdsystemunitdir /lib/systemd/system)
system_dir(SMARTFAN_UDEV_DIR udev udevdir /lib/udev)

set(INSTALL_TIME_DIR ${CMAKE_CURRENT_BINARY_DIR}/install-time)
# Each component installs on its own (the packages), so each writes its own.
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/board/libboard.pc.in\" \"${INSTALL_TIME_DIR}/libboard.pc\" @ONLY)"
  COMPONENT dev)
install(CODE "
  set(CMAKE_INSTALL_FULL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  foreach(unit smartfan smartfan-metrics)
    configure_file(\"${PROJECT_SOURCE_DIR}/contrib/\${unit}.service.in\" \"${INSTALL_TIME_DIR}/\${unit}.service\"
                   @ONLY)
  endforeach()"
  COMPONENT smartfan)
install(FILES ${INSTALL_TIME_DIR}/libboard.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# The daemon's unit, and the metrics writer's service and timer (not enabled).
install(FILES ${INSTALL_TIME_DIR}/smartfan.service ${INSTALL_TIME_DIR}/smartfan-metrics.service
              contrib/smartfan-metrics.timer
        DESTINATION ${SMARTFAN_UNIT_DIR} COMPONENT smartfan)
# Alert rules for the metrics, for the Prometheus server.
install(FILES contrib/smartfan-alerts.yml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/smartfan COMPONENT smartfan)
# The udev rule by which /dev/cpld wants the unit.
install(FILES contrib/60-smartfan.rules DESTINATION ${SMARTFAN_UDEV_DIR}/rules.d COMPONENT smartfan)

# Manual pages: roff sources in man/, installed compressed.
set(MANUAL_PAGES smartfan.8 boardctl.8 libboard.3)
set(MANUAL_PAGES_GZ)
foreach(page IN LISTS MANUAL_PAGES)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${gz}
                     DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
                     VERBATIM)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  if(section STREQUAL "3")
    set(component dev)
  else()
    set(component smartfan)
  endif()
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  list(APPEND MANUAL_PAGES_GZ ${gz})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${MANUAL_PAGES_GZ})

# Bash completion for boardctl, printed by boardctl itself from the command
# tree its help comes from; where bash-completion looks for it (its
# pkg-config file's completionsdir, else Debian's), or under another prefix
# in its share directory. boardsim's is made beside it for developers.
set(SMARTFAN_COMPLETION_DIR "" CACHE PATH "Where bash completions go (default: bash-completion's own directory)")
if(NOT SMARTFAN_COMPLETION_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    pkg_get_variable(SMARTFAN_COMPLETION_DIR bash-completion completionsdir)
  endif()
  if(NOT SMARTFAN_COMPLETION_DIR)
    set(SMARTFAN_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  endif()
endif()
foreach(program IN ITEMS boardctl boardsim)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/completions/${program})
  add_custom_command(OUTPUT ${script}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/completions
                     COMMAND $<TARGET_FILE:${program}> --completion bash > ${script}
                     DEPENDS ${program}
                     VERBATIM)
  add_custom_target(${program}_completion ALL DEPENDS ${script})
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/completions/boardctl DESTINATION ${SMARTFAN_COMPLETION_DIR}
        COMPONENT smartfan)

set(SMARTFAN_COMPONENTS smartfan libboard dev python)
set(SMARTFAN_PACKAGES smartfan libboard0 libboard-dev python3-libboard)

# Debian's copyright and changelog for the package's documentation directory.
set(CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${CHANGELOG_GZ}
                   COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/contrib/deb/changelog > ${CHANGELOG_GZ}
                   DEPENDS ${PROJECT_SOURCE_DIR}/contrib/deb/changelog
                   VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CHANGELOG_GZ})
foreach(component package IN ZIP_LISTS SMARTFAN_COMPONENTS SMARTFAN_PACKAGES)
  install(FILES contrib/deb/copyright ${CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()
# What lintian reports that does not apply, and why: contrib/deb/PACKAGE/.
foreach(component package IN ZIP_LISTS SMARTFAN_COMPONENTS SMARTFAN_PACKAGES)
  if(EXISTS ${PROJECT_SOURCE_DIR}/contrib/deb/${package}/lintian-overrides)
    install(FILES contrib/deb/${package}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endif()
endforeach()

# The Debian packages. The simulated board and the -sim programs stay out of
# them: they are for developers, who build them from source.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${SMARTFAN_COMPONENTS})
set(CPACK_PACKAGE_NAME smartfan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "smartfan maintainers <maintainers@users.noreply.c-seed-e7a05a20.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_SMARTFAN_PACKAGE_NAME smartfan)
set(CPACK_DEBIAN_LIBBOARD_PACKAGE_NAME libboard0)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libboard-dev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-libboard)
set(CPACK_DEBIAN_SMARTFAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_LIBBOARD_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# Each depends on the library package of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_SMARTFAN_DEPENDS libboard)
# smartfan-metrics.timer writes into the node exporter's textfile directory.
set(CPACK_DEBIAN_SMARTFAN_PACKAGE_SUGGESTS prometheus-node-exporter)
set(CPACK_COMPONENT_DEV_DEPENDS libboard)

# The Python package loads libboard.so.0 by its name and calls the
# functions that libboard._c declares: it needs the library from the
# version that the library's symbols file gives the newest of them, as
# dpkg-shlibdeps would find for a program. A name that the symbols file
# does not promise stops the configuration.
function(libboard_version_for_python var)
  set(module ${PROJECT_SOURCE_DIR}/python/libboard/_c.py)
  set(symbols ${PROJECT_SOURCE_DIR}/contrib/deb/libboard0/symbols)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${module} ${symbols})
  file(READ ${module} text)
  string(REGEX MATCHALL "\n    \"[A-Za-z_][A-Za-z0-9_]*\": " entries "${text}")
  file(STRINGS ${symbols} lines REGEX "^ [A-Za-z_][A-Za-z0-9_]*@Base ")
  set(newest 0)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n    \"([^\"]+)\": $" "\\1" name "${entry}")
    set(found "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^ ${name}@Base ([^ ]+)$")
        set(found ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "python/libboard/_c.py uses ${name}, which contrib/deb/libboard0/symbols does not promise")
    endif()
    if(found VERSION_GREATER newest)
      set(newest ${found})
    endif()
  endforeach()
  list(LENGTH entries count)
  if(count LESS 60)
    message(FATAL_ERROR "python/libboard/_c.py: only ${count} functions found")
  endif()
  set(${var} ${newest} PARENT_SCOPE)
endfunction()
libboard_version_for_python(PYTHON_LIBBOARD_VERSION)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libboard0 (>= ${PYTHON_LIBBOARD_VERSION}), python3:any (>= 3.7~)")

# Debian's form: a summary line, then paragraphs (CPack indents them).
set(LIBBOARD_WHAT "libboard reaches the board of the KVR-T5210B and KVR-T5210BR switches:
CPLD registers, SMBus and PMBus devices, temperature sensors, fans, power
supplies, LEDs, GPIO lines and the hardware watchdog.")
set(CPACK_DEBIAN_SMARTFAN_DESCRIPTION
    "fan control and health daemon for KVR-T5210B switches
smartfan keeps the fans of the KVR-T5210B and KVR-T5210BR switches matched
to the board's temperatures, publishes the board's health and sends a
heartbeat to its supervisor.

The package also holds boardctl, which runs the board library's operations
from the command line, and smartfan-metrics.timer (not enabled), which
exports the health report to the Prometheus node exporter's textfile
collector, with alert rules for the Prometheus server.")
set(CPACK_DEBIAN_LIBBOARD_DESCRIPTION "board access library for KVR-T5210B switches
${LIBBOARD_WHAT}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "board access library for KVR-T5210B switches - development files
${LIBBOARD_WHAT}

This package holds the header, the pkg-config file and the CMake package
(find_package(libboard), target libboard::board).")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "board access library for KVR-T5210B switches - Python 3 package
${LIBBOARD_WHAT}

This package holds the Python 3 package libboard: the model, each sensor's
temperature and limits, each fan's presence, fault, duty and speed, each
supply's readings in SI units, and the library's transfers and controls,
with Python's types and exceptions, over libboard0 (no compiled code).")

# dpkg-shlibdeps finds libboard.so.0 in the build tree; the dependency on
# its package comes from the component dependency above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Maintainer scripts: contrib/deb/PACKAGE/.
foreach(script IN ITEMS postinst prerm postrm)
  list(APPEND CPACK_DEBIAN_SMARTFAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/contrib/deb/smartfan/${script})
endforeach()
# The library package activates Debian's ldconfig trigger. (cpack adds
# scripts calling ldconfig as well; scripts/package.sh takes them out.)
set(CPACK_DEBIAN_LIBBOARD_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/contrib/deb/libboard0/triggers)
# The Python package byte-compiles its module on installation and removes
# what that made before its files go, as Debian's Python packages do.
foreach(script IN ITEMS postinst prerm)
  list(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/contrib/deb/python3-libboard/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
