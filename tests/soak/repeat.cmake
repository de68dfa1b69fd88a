# SPDX-License-Identifier: Apache-2.0
# Runs the soak twice with one seed: the two reports, digest of the whole
# transaction log included, must be the same. SOAK is the program.
foreach(run 1 2)
  execute_process(COMMAND ${SOAK} --fan-cycles 200 --seed 3 --model br
                  OUTPUT_VARIABLE out${run} ERROR_VARIABLE err${run} RESULT_VARIABLE rc${run})
  if(NOT rc${run} EQUAL 0)
    message(FATAL_ERROR "soak run ${run} failed (${rc${run}}):\n${out${run}}${err${run}}")
  endif()
endforeach()
if(NOT out1 STREQUAL out2)
  message(FATAL_ERROR "two soak runs with one seed differ:\n${out1}---\n${out2}")
endif()
