# Fails when groff has any warning for a manual page.
execute_process(
    COMMAND ${GROFF} -ww -z -man ${PAGE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${output}")
endif()
