# The Windows configuration (a mingw-w64 cross build, cmake/mingw-w64-x86_64.cmake):
# Voxa100.dll, the content tools' and the package's core and tarvo-cli.exe, no
# Qt and no device links yet (docs/windows.md). Included by the top
# CMakeLists.txt before any target is defined.

# The mingw runtime (libgcc, libstdc++, winpthreads) is linked into every
# program and DLL, so they need nothing beside them but system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# Unicode Windows headers: every system call takes UTF-16 (the W functions).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# printf and its kin from mingw's own C99 implementation rather than the
# system C runtime's: %zu and %lld work, and numbers come out as on Linux.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# GCC checks format(printf) functions against the system runtime's printf
# there, which knows no %zu; the Linux build checks every format string.
add_compile_options(-Wno-format)

# Header-only dependencies from Debian's packages, staged into the build so
# that the host's /usr/include is never on the cross compiler's path.
set(TARVO_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where Debian's libcli11-dev and nlohmann-json3-dev put their headers")
set(TARVO_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/staged-include)
foreach(header_folder CLI nlohmann)
    if(NOT EXISTS ${TARVO_HOST_INCLUDE_DIR}/${header_folder})
        message(FATAL_ERROR "${TARVO_HOST_INCLUDE_DIR}/${header_folder} is missing: run scripts/setup-deps --windows")
    endif()
    file(COPY ${TARVO_HOST_INCLUDE_DIR}/${header_folder} DESTINATION ${TARVO_STAGED_INCLUDE_DIR})
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TARVO_STAGED_INCLUDE_DIR}
                                              INTERFACE_INCLUDE_DIRECTORIES ${TARVO_STAGED_INCLUDE_DIR})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TARVO_STAGED_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${TARVO_STAGED_INCLUDE_DIR})

# The tests: GoogleTest built with the cross compiler from the sources of
# Debian's googletest package, and run under Wine. Each test program is one
# CTest entry (tests/windows/CMakeLists.txt): a Wine start per test case would
# cost more than the tests.
set(TARVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")
if(NOT EXISTS ${TARVO_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "${TARVO_GTEST_SOURCE_DIR} holds no GoogleTest sources: run scripts/setup-deps --windows")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TARVO_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

find_program(TARVO_WINE NAMES wine wine64)
if(NOT TARVO_WINE)
    message(FATAL_ERROR "wine not found: run scripts/setup-deps --windows")
endif()
set(TARVO_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)

find_program(TARVO_MINGW_OBJDUMP NAMES ${TARVO_MINGW_TRIPLE}-objdump x86_64-w64-mingw32-objdump REQUIRED)

# The module tests of the Linux build are not defined here: the programs the
# Windows build tests are listed in tests/windows/CMakeLists.txt.
set(BUILD_TESTING OFF)
enable_testing()
