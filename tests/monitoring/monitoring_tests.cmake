# SPDX-License-Identifier: Apache-2.0
# The shipped Prometheus alert rules under promtool, and the whole way from
# the simulated board to an alert in a real Prometheus.
add_test(NAME Monitoring.AlertRulesFireAndResolve
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/alert_rules.sh ${PROJECT_SOURCE_DIR}/contrib/smartfan-alerts.yml
                 ${CMAKE_CURRENT_LIST_DIR}/smartfan-alerts.test.yml)
if(NOT SMARTFAN_SANITIZE)
  add_test(NAME Monitoring.EndToEndOnTheSimulatedBoard
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/end_to_end.sh $<TARGET_FILE:netns-run> $<TARGET_FILE:boardsim> $<TARGET_FILE:smartfan-sim>
                   $<TARGET_FILE:boardctl-sim> ${PROJECT_SOURCE_DIR}/contrib/smartfan-alerts.yml
                   ${CMAKE_CURRENT_BINARY_DIR}/monitoring-e2e)
  set_tests_properties(Monitoring.EndToEndOnTheSimulatedBoard PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 125)
endif()
