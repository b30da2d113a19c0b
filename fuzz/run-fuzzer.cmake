# Runs a libFuzzer target for SECONDS over CORPUS and SEEDS, and fails unless
# it exited cleanly and reports at least MIN_RUNS executions: a fuzzer that
# found nothing because it hardly ran must not pass.
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -print_final_stats=1 ${CORPUS} ${SEEDS}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
string(REGEX MATCH "stat::number_of_executed_units: ([0-9]+)" found "${out}")
set(runs "${CMAKE_MATCH_1}")
string(REGEX MATCH "Done [0-9]+ runs in [0-9]+ second" done "${out}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${out}\nthe fuzzer exited with ${status}")
endif()
if(runs STREQUAL "" OR runs LESS MIN_RUNS)
    message(FATAL_ERROR "${out}\nthe fuzzer reported '${runs}' executions, fewer than ${MIN_RUNS}")
endif()
message("${done}: ${runs} executions, no finding")
