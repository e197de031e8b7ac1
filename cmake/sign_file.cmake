# Signs one program with osslsigncode: SHA-256, description and URL, and a time stamp
# when a server is named. Run as
#   cmake -DTOOL= -DPFX= -DPASSWORD_FILE= -DDESCRIPTION= -DURL= -DTIMESTAMP_URL= -DIN= -DOUT= -P sign_file.cmake
# IN and OUT may be the same file. The signature is written beside OUT first; when signing
# fails OUT is removed too, so no unsigned or stale program is left where a signed one
# is expected and the next build tries again.
set(args sign -pkcs12 "${PFX}" -readpass "${PASSWORD_FILE}" -h sha256)
if(DESCRIPTION)
    list(APPEND args -n "${DESCRIPTION}")
endif()
if(URL)
    list(APPEND args -i "${URL}")
endif()
if(TIMESTAMP_URL)
    list(APPEND args -ts "${TIMESTAMP_URL}")
endif()
set(partial "${OUT}.signing")
file(REMOVE "${partial}")
execute_process(COMMAND "${TOOL}" ${args} -in "${IN}" -out "${partial}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${partial}")
    file(REMOVE "${partial}" "${OUT}")
    message(FATAL_ERROR "signing ${IN} failed (${result}):\n${output}")
endif()
file(RENAME "${partial}" "${OUT}")
