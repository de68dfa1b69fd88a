# SPDX-License-Identifier: Apache-2.0
# The Python package (python/libboard) on the simulated board: pytest, one
# test per file of tests/python, each test of them on a boardsim of its own
# (tests/python/conftest.py). They use only Unix sockets, so they need no
# network namespace. The plain build only: a sanitized libboard-sim cannot
# be loaded into an interpreter that was not started with its runtime.
find_program(SMARTFAN_PYTEST pytest-3)
if(NOT SMARTFAN_PYTEST)
  message(STATUS "Python tests: pytest-3 missing (scripts/setup.sh installs python3-pytest); they fail")
endif()
set(PYTHON_TESTS Guide CLayer Transfers Devices Controls Errors)
set(PYTHON_TEST_FILES test_guide test_c_layer test_transfers test_devices test_controls test_errors)
foreach(name file IN ZIP_LISTS PYTHON_TESTS PYTHON_TEST_FILES)
  if(SMARTFAN_PYTEST)
    set(command ${SMARTFAN_PYTEST} -q -p no:cacheprovider -rfE ${CMAKE_CURRENT_LIST_DIR}/${file}.py)
  else()
    set(command sh -c "echo 'pytest-3 is not installed: run scripts/setup.sh' >&2 && false")
  endif()
  add_test(NAME Python.${name} COMMAND ${command})
  set_tests_properties(Python.${name} PROPERTIES TIMEOUT 120 ENVIRONMENT
    "BOARDSIM=$<TARGET_FILE:boardsim>;BOARDCTL_SIM=$<TARGET_FILE:boardctl-sim>;LIBBOARD_LIBRARY=$<TARGET_SONAME_FILE:libboard_sim>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHON_GUIDE=${PROJECT_SOURCE_DIR}/docs/python.md;PYTHONDONTWRITEBYTECODE=1")
endforeach()
