# Third-party libraries built for the target from Debian's sources, which the bootstrap
# unpacks (never committed): TinyXML 2.6.2, minizip from zlib 1.2.13, GoogleTest.
set(VARNU_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Unpacked Debian source packages")

set(tinyxml_dir "${VARNU_DEPS_DIR}/tinyxml-2.6.2")
if(NOT EXISTS "${tinyxml_dir}/tinyxml.cpp")
    message(FATAL_ERROR "TinyXML sources missing in ${tinyxml_dir}: run scripts/bootstrap.sh")
endif()
add_library(tinyxml STATIC
    ${tinyxml_dir}/tinyxml.cpp ${tinyxml_dir}/tinyxmlparser.cpp
    ${tinyxml_dir}/tinyxmlerror.cpp ${tinyxml_dir}/tinystr.cpp)
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_include_directories(tinyxml SYSTEM PUBLIC ${tinyxml_dir})
target_compile_options(tinyxml PRIVATE -w)

file(GLOB zlib_dirs "${VARNU_DEPS_DIR}/zlib-1.2.13*")
list(GET zlib_dirs 0 zlib_dir)
set(minizip_dir "${zlib_dir}/contrib/minizip")
if(NOT EXISTS "${minizip_dir}/unzip.c")
    message(FATAL_ERROR "minizip sources missing in ${minizip_dir}: run scripts/bootstrap.sh")
endif()
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
add_library(minizip STATIC ${minizip_dir}/unzip.c ${minizip_dir}/ioapi.c ${minizip_dir}/iowin32.c)
target_include_directories(minizip SYSTEM PUBLIC ${minizip_dir})
target_link_libraries(minizip PUBLIC ZLIB::ZLIB)
target_compile_definitions(minizip PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(minizip PRIVATE -w)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
