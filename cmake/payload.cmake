# Builds an installer around an application tree:
#   varnu_add_installer(<target> [TREE <dir>] [FILES <name>=<path>...] [DEPENDS <targets>...]
#                       [ALLOW_MISSING <name>...] [NO_PAYLOAD])
# The tree is packed under "varnu/" (tools/pack_payload.py) and embedded as resource
# type "VARNU", name 101, language 0x0804, beside the icon, version record and the
# manifest that asks for administrator rights. FILES adds built files, such as the
# sample programs, to the tree. NO_PAYLOAD builds an installer without the resource.
# The packer checks the tree first and fails the build on any problem; ALLOW_MISSING
# names required members (Varnu.exe, uninst.exe, Install.xml) that a test fixture lacks
# on purpose. With signing on (cmake/signing.cmake), Varnu.exe and uninst.exe are packed
# as signed copies and the installer is signed once linked.

function(varnu_add_installer target)
    cmake_parse_arguments(arg "NO_PAYLOAD" "TREE" "FILES;DEPENDS;ALLOW_MISSING" ${ARGN})
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    set(payload_rc "")
    set(payload_deps "")
    if(NOT arg_NO_PAYLOAD)
        set(zip "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload.zip")
        set(pack_args --out ${zip})
        set(tree_files "")
        if(arg_TREE)
            list(APPEND pack_args --tree ${arg_TREE})
            file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS "${arg_TREE}/*")
            # A name holding "\" or ";" comes back from the glob altered; it is left out
            # here, for the packer to report rather than Ninja to miss.
            list(FILTER tree_files EXCLUDE REGEX "\\\\")
            set(globbed ${tree_files})
            set(tree_files "")
            foreach(f IN LISTS globbed)
                if(IS_ABSOLUTE "${f}" AND EXISTS "${f}")
                    list(APPEND tree_files "${f}")
                endif()
            endforeach()
        endif()
        varnu_sign_payload_programs(${target} "${arg_TREE}" arg_FILES signed_files)
        foreach(f IN LISTS arg_FILES)
            list(APPEND pack_args --add ${f})
        endforeach()
        foreach(name IN LISTS arg_ALLOW_MISSING)
            list(APPEND pack_args --allow-missing ${name})
        endforeach()
        # Only bench/payload_limit.sh sets this: it measures where installers stop starting.
        if(VARNU_PAYLOAD_MAX_BYTES)
            list(APPEND pack_args --max-bytes ${VARNU_PAYLOAD_MAX_BYTES})
        endif()
        add_custom_command(OUTPUT ${zip}
            COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/pack_payload.py ${pack_args}
            DEPENDS ${tree_files} ${arg_DEPENDS} ${signed_files} ${CMAKE_SOURCE_DIR}/tools/pack_payload.py
            COMMENT "Packing payload of ${target}" VERBATIM)
        set(payload_rc "LANGUAGE 0x04, 0x02\n101 VARNU \"${zip}\"\n")
        set(payload_deps ${zip})
    endif()
    file(GENERATE OUTPUT ${rc} CONTENT
"#include \"${CMAKE_BINARY_DIR}/resources/installer.rc\"
${payload_rc}")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${payload_deps};${CMAKE_BINARY_DIR}/resources/installer.rc")
    add_executable(${target} WIN32 ${rc} $<TARGET_OBJECTS:installer_entry>)
    if(NOT arg_NO_PAYLOAD)
        # The packed archive, for tests that need the payload's bytes as shipped.
        set_target_properties(${target} PROPERTIES VARNU_PAYLOAD ${zip})
    endif()
    target_link_libraries(${target} PRIVATE installer_core)
    # Large-address-aware: a big payload resource maps in a 64-bit system's 4 GB for
    # 32-bit processes instead of competing for 2 GB.
    # Sections aligned in the file as in memory let Wine map the image instead of reading
    # it whole, so the payload resource is paged in only where it is read.
    target_link_options(${target} PRIVATE -municode -mwindows -Wl,--large-address-aware -Wl,--file-alignment,4096)
    varnu_sign_installer(${target})
endfunction()
