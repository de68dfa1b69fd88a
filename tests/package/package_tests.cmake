# SPDX-License-Identifier: Apache-2.0
# The manual pages agree with --help; the bash completion offers what it
# should; the installed library builds a program; the Debian packages build,
# install and run.
set(PACKAGE_TESTS ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME ManualPages.BoardctlCommandsMatchHelp
         COMMAND ${PACKAGE_TESTS}/manual_commands.sh boardctl $<TARGET_FILE:boardctl>
                 ${PROJECT_SOURCE_DIR}/man/boardctl.8)
add_test(NAME ManualPages.BoardsimCommandsMatchHelp
         COMMAND ${PACKAGE_TESTS}/manual_commands.sh boardsim $<TARGET_FILE:boardsim>
                 ${PROJECT_SOURCE_DIR}/man/boardsim.1)
# The bash completion offers the words of arguments with a known set.
add_test(NAME Completion.ArgumentsOfAKnownSet
         COMMAND ${PACKAGE_TESTS}/completion_words.sh $<TARGET_FILE:boardctl> $<TARGET_FILE:boardsim>)

# These build and install whole trees: once, in the plain build. The packages
# are built once (the fixture smartfan_debs, in PACKAGE_DEB_DIR) for every
# test that installs them.
if(NOT SMARTFAN_SANITIZE)
  add_test(NAME Install.ExamplesBuildAgainstInstalledLibrary
           COMMAND ${PACKAGE_TESTS}/examples.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/examples-test)
  set(PACKAGE_DEB_DIR ${CMAKE_CURRENT_BINARY_DIR}/deb-test/build)
  add_test(NAME Package.Build COMMAND ${PROJECT_SOURCE_DIR}/scripts/package.sh ${PACKAGE_DEB_DIR})
  add_test(NAME Package.DebInstallsIntoFreshRootAndRuns
           COMMAND ${PACKAGE_TESTS}/deb.sh ${PACKAGE_DEB_DIR} ${CMAKE_CURRENT_BINARY_DIR}/deb-test)
  # The package is built in a tree of its own; it uses the same compiler cache.
  set(launcher_env)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER)
      list(APPEND launcher_env CMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
  # The longest test: started first when tests run in parallel.
  set_tests_properties(Package.Build PROPERTIES
                       FIXTURES_SETUP smartfan_debs TIMEOUT 1800 PROCESSORS 2 COST 200
                       ENVIRONMENT "${launcher_env}")
  set_tests_properties(Package.DebInstallsIntoFreshRootAndRuns PROPERTIES
                       FIXTURES_REQUIRED smartfan_debs TIMEOUT 300)
  set_tests_properties(Install.ExamplesBuildAgainstInstalledLibrary PROPERTIES TIMEOUT 300)
endif()
