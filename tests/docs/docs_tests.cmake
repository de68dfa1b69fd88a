# SPDX-License-Identifier: Apache-2.0
# The README and the guides: every relative link leads somewhere, every build
# folder a command names was made by a command before it, the README's "try
# it" block runs on a demo board, and the manual pages lint clean.
set(DOCS_TESTS ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME Docs.RelativeLinksLeadToFiles
         COMMAND python3 ${DOCS_TESTS}/links.py ${PROJECT_SOURCE_DIR})
add_test(NAME Docs.BuildFoldersMadeBeforeUse
         COMMAND python3 ${DOCS_TESTS}/build_folders.py ${PROJECT_SOURCE_DIR})
add_test(NAME Docs.ManualPagesLintClean
         COMMAND ${DOCS_TESTS}/man_lint.sh ${PROJECT_SOURCE_DIR}/man)
if(NOT SMARTFAN_SANITIZE)
  add_test(NAME Docs.ReadmeTryItRunsOnADemoBoard
           COMMAND ${DOCS_TESTS}/readme_try_it.sh $<TARGET_FILE:netns-run> $<TARGET_FILE_DIR:boardsim>
                   ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/readme-try-it)
  set_tests_properties(Docs.ReadmeTryItRunsOnADemoBoard PROPERTIES TIMEOUT 120 ${port_11000_lock})
endif()
