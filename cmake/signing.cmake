# Authenticode signing of the shipped programs with osslsigncode, used by
# varnu_add_installer. Signing is on when VARNU_SIGN_PFX names a PKCS#12 file; osslsigncode
# reads its password from VARNU_SIGN_PASSWORD_FILE itself, so the password never appears
# on a command line, in the build log or in the cache (which holds the file names only).
set(VARNU_SIGN_PFX "" CACHE FILEPATH "PKCS#12 file that signs the shipped programs (empty: no signing)")
set(VARNU_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the password of VARNU_SIGN_PFX")
set(VARNU_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures (empty: none)")

# Programs of an application tree that are signed before packing.
set(VARNU_SIGNED_PROGRAMS Varnu.exe uninst.exe)
set(VARNU_SIGN_DESCRIPTION "Varnu")
set(VARNU_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/sign_file.cmake")

find_program(VARNU_OSSLSIGNCODE osslsigncode)
if(VARNU_SIGN_PFX)
    if(NOT EXISTS "${VARNU_SIGN_PFX}")
        message(FATAL_ERROR "VARNU_SIGN_PFX names no file: ${VARNU_SIGN_PFX}")
    endif()
    if(NOT VARNU_SIGN_PASSWORD_FILE OR NOT EXISTS "${VARNU_SIGN_PASSWORD_FILE}")
        message(FATAL_ERROR "VARNU_SIGN_PFX needs VARNU_SIGN_PASSWORD_FILE, a file holding its password")
    endif()
endif()

# Sets out_var to the command that signs file `in` into `out` (the same file is allowed),
# with the settings in force where the installer is defined.
function(varnu_sign_command out_var in out)
    if(NOT VARNU_OSSLSIGNCODE)
        message(FATAL_ERROR "signing needs osslsigncode: run scripts/bootstrap.sh")
    endif()
    set(${out_var} ${CMAKE_COMMAND} -DTOOL=${VARNU_OSSLSIGNCODE} -DPFX=${VARNU_SIGN_PFX}
        -DPASSWORD_FILE=${VARNU_SIGN_PASSWORD_FILE} -DDESCRIPTION=${VARNU_SIGN_DESCRIPTION}
        -DURL=${VARNU_URL} -DTIMESTAMP_URL=${VARNU_SIGN_TIMESTAMP_URL}
        -DIN=${in} -DOUT=${out} -P ${VARNU_SIGN_SCRIPT} PARENT_SCOPE)
endfunction()

# Replaces, in the list named files_var (FILES entries name=path), each program of
# VARNU_SIGNED_PROGRAMS, given there or found at the top of tree, by a signed copy under
# <binary dir>/<target>.signed/; the packager's own files stay as they are. Sets
# outputs_var to the signed copies. Does nothing while signing is off.
function(varnu_sign_payload_programs target tree files_var outputs_var)
    set(files "")
    set(outputs "")
    if(NOT VARNU_SIGN_PFX)
        set(${outputs_var} "" PARENT_SCOPE)
        return()
    endif()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.signed")
    file(MAKE_DIRECTORY "${dir}")
    set(sources "")
    set(names "")
    foreach(entry IN LISTS ${files_var})
        if(entry MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 IN_LIST VARNU_SIGNED_PROGRAMS)
            list(APPEND names "${CMAKE_MATCH_1}")
            list(APPEND sources "${CMAKE_MATCH_2}")
        else()
            list(APPEND files "${entry}")
        endif()
    endforeach()
    if(tree)
        foreach(name IN LISTS VARNU_SIGNED_PROGRAMS)
            if(NOT name IN_LIST names AND EXISTS "${tree}/${name}")
                list(APPEND names "${name}")
                list(APPEND sources "${tree}/${name}")
            endif()
        endforeach()
    endif()
    foreach(name source IN ZIP_LISTS names sources)
        varnu_sign_command(sign "${source}" "${dir}/${name}")
        add_custom_command(OUTPUT "${dir}/${name}" COMMAND ${sign}
            DEPENDS "${source}" "${VARNU_SIGN_PFX}" "${VARNU_SIGN_PASSWORD_FILE}" ${VARNU_SIGN_SCRIPT}
            COMMENT "Signing ${name} of ${target}" VERBATIM)
        list(APPEND files "${name}=${dir}/${name}")
        list(APPEND outputs "${dir}/${name}")
    endforeach()
    set(${files_var} "${files}" PARENT_SCOPE)
    set(${outputs_var} "${outputs}" PARENT_SCOPE)
endfunction()

# Signs the linked installer in place once its resources are final; a new key relinks it.
function(varnu_sign_installer target)
    if(NOT VARNU_SIGN_PFX)
        return()
    endif()
    varnu_sign_command(sign "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>")
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${sign} VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VARNU_SIGN_PFX}" "${VARNU_SIGN_PASSWORD_FILE}")
endfunction()
