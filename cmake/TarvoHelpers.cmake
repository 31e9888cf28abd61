# The tests that run more than one thread (the USB session, the simulator, the
# USB presence monitor, the dialogs with worker threads and the end-to-end
# tests that drive edog-sim) say so with THREADS where they are defined: they
# carry the label "threads" and build with the target thread_tests, so a
# ThreadSanitizer build runs just these (scripts/test: cmake --build
# build-tsan --target thread_tests; ctest -L threads).
if(BUILD_TESTING AND NOT TARGET thread_tests)
    add_custom_target(thread_tests)
endif()

# tarvo_add_test(NAME [THREADS] SOURCES... LIBS... [LABELS...] [ENVIRONMENT VAR=VALUE...]):
# one GoogleTest executable registered with CTest; THREADS for a test that runs
# more than one thread.
function(tarvo_add_test name)
    cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT BUILD_TESTING)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    # A test's own code needs no heavy optimisation (the code under test keeps
    # the build's flags); -O1 compiles the large test files a third faster.
    target_compile_options(${name} PRIVATE -O1)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_compile_definitions(${name} PRIVATE TARVO_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
                                               TARVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(T_THREADS)
        list(APPEND T_LABELS threads)
        add_dependencies(thread_tests ${name})
    endif()
    set(properties)
    if(T_LABELS)
        list(APPEND properties LABELS "${T_LABELS}")
    endif()
    if(T_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(properties)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
