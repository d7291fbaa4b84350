# ks_add_library(<target> DIRS <folder>... [FILES <file>...] [EXCLUDE <regex>...]
#                [DEPS <target>...] [PRIVATE_DEPS <target>...])
# One static library per source folder: every .cpp below the named folders
# (re-globbed at build time so new files need no CMake edit), less the EXCLUDE patterns,
# plus single FILES (repo-relative) where a folder holds units of two layers.
function(ks_add_library target)
    cmake_parse_arguments(ARG "" "" "DIRS;FILES;DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
        list(APPEND sources ${found})
    endforeach()
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX ${pattern})
    endforeach()
    foreach(file IN LISTS ARG_FILES)
        list(APPEND sources ${CMAKE_SOURCE_DIR}/${file})
    endforeach()
    if(NOT sources)
        # A folder whose classes are all header-only so far still gets its target.
        set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
        file(WRITE ${stub} "// no sources yet\n")
        set(sources ${stub})
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Every test fails with its name after this many seconds instead of hanging the run. Sanitized
# builds run several times slower, so they get a longer default of their own.
if(KS_SANITIZE)
    set(KS_TEST_TIMEOUT_DEFAULT 900)
else()
    set(KS_TEST_TIMEOUT_DEFAULT 300)
endif()
set(KS_TEST_TIMEOUT ${KS_TEST_TIMEOUT_DEFAULT} CACHE STRING "Seconds before a CTest test fails as hung")

# ks_add_test(<name> DIR <tests folder> [EXCLUDE <regex>...] LIBS <target>...)
# One GoogleTest program per tests/ folder; each TEST becomes a CTest case. EXCLUDE leaves out
# units a shared test library already compiles.
function(ks_add_test name)
    cmake_parse_arguments(ARG "" "DIR" "LIBS;LABELS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*.cpp)
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX ${pattern})
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "ALSOFT_DRIVERS=null")
    # Labels and the time-out are set after discovery: CMake 3.25's discovery splits a list of
    # labels into separate properties, so "foundation;tsan" would lose "tsan".
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script} "if(DEFINED ${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\"\n"
        "    TIMEOUT ${KS_TEST_TIMEOUT})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# ks_add_bench(<name> SOURCES <file>... LIBS <target>...)
function(ks_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
