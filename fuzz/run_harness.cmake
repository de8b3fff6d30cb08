# Runs one harness for RUNS inputs from its seed corpus CORPUS (read only: new inputs go to a
# scratch folder under WORK, a crashing input to WORK/crash-*).
#   cmake -DHARNESS=<binary> -DRUNS=<n> -DCORPUS=<dir> -DWORK=<dir> -P run_harness.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/new)
execute_process(
  COMMAND ${HARNESS} -runs=${RUNS} -seed=1 -print_final_stats=1 -artifact_prefix=${WORK}/
          ${WORK}/new ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${HARNESS} failed (${result}); the input is in ${WORK}. Add it to ${CORPUS} once the fault is mended.")
endif()
