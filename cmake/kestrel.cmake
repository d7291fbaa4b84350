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

# ks_no_vptr_check([TARGETS <target>...] [SOURCES <file>...])
# UndefinedBehaviorSanitizer's vptr check needs the type information of every polymorphic class a
# unit uses. Debian's glslang is built without it, so units that use glslang's classes would not
# link under KS_SANITIZE=undefined (or address,undefined): they, and only they, go without that one
# check. SOURCES must be called from the folder that defines their target.
function(ks_no_vptr_check)
    cmake_parse_arguments(ARG "" "" "TARGETS;SOURCES" ${ARGN})
    if(NOT KS_SANITIZE MATCHES "undefined")
        return()
    endif()
    foreach(target IN LISTS ARG_TARGETS)
        target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endforeach()
    if(ARG_SOURCES)
        set_source_files_properties(${ARG_SOURCES} PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
    endif()
endfunction()

# Every test fails with its name after this many seconds instead of hanging the run. Sanitized
# builds run several times slower, so they get a longer default of their own.
if(KS_SANITIZE)
    set(KS_TEST_TIMEOUT_DEFAULT 900)
else()
    set(KS_TEST_TIMEOUT_DEFAULT 300)
endif()
set(KS_TEST_TIMEOUT ${KS_TEST_TIMEOUT_DEFAULT} CACHE STRING "Seconds before a CTest test fails as hung")

# ks_links_target(<out> <wanted> <target>...)
# Whether any of the targets links <wanted>, directly or through the libraries they link.
function(ks_links_target out wanted)
    set(pending ${ARGN})
    set(seen)
    while(pending)
        list(POP_FRONT pending target)
        # A private dependency of a static library reaches its users as $<LINK_ONLY:target>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" target "${target}")
        if(target IN_LIST seen OR NOT TARGET ${target})
            continue()
        endif()
        list(APPEND seen ${target})
        if(target STREQUAL wanted)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(links ${target} ${property})
            if(links)
                list(APPEND pending ${links})
            endif()
        endforeach()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# ks_links_script_engine(<out> <target>...)
# Whether any of the targets links the script engine's library (ks_dep_v8).
function(ks_links_script_engine out)
    ks_links_target(links ks_dep_v8 ${ARGN})
    set(${out} ${links} PARENT_SCOPE)
endfunction()

# The test programs' build budget (docs/architecture.md, "Build budget"). Each program compiles
# its folder as a few combined units (KS_TEST_UNITY_BATCH files each) that include one precompiled
# header: GoogleTest, GoogleMock and the standard library, plus the render core's heaviest
# headers for programs that link it. Both are off-switches, not different code: a build with
# -DKS_UNITY=OFF -DKS_PCH=OFF compiles every test file alone, as written, which is how to check
# that a file includes what it uses. The render core's folders are combined the same way
# (ks_unity_library).
option(KS_UNITY "Compile each test program and the render core from combined units" ON)
set(KS_UNITY_BATCH 8 CACHE STRING "Files per combined unit of a library")
# Test units compile at KS_TEST_OPTIMIZE, where parsing and instantiating what their files share
# is most of a unit's time: twice the files per unit took a render test program's units from
# 136 s to 93 s of CPU.
set(KS_TEST_UNITY_BATCH 16 CACHE STRING "Files per combined unit of a test program")
option(KS_PCH "Precompiled headers for the test programs, the benchmarks and the render graph's units" ON)
# The test programs' own units (and their precompiled headers) compile without optimisation in
# Release builds: most of a test unit's time at -O2 goes to optimising test bodies that run once,
# while the engine libraries they test keep the build type's level (the tests run the shipped
# code). Empty keeps the build type's flags for the tests too.
set(KS_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation of the test programs' own units in Release builds")

# ks_unity_sources(<out> <name> [ALONE <regex>...] SOURCES <file>...)
# The combined units of a test program: each includes KS_TEST_UNITY_BATCH of its files by their
# path below the source root (so the units hash alike in any clone, for ccache), the last one the
# rest (one more file rather than a unit of one). Files matching an ALONE pattern stay units of
# their own.
function(ks_unity_sources out name)
    cmake_parse_arguments(ARG "" "" "ALONE;SOURCES" ${ARGN})
    set(result)
    set(plain)
    foreach(source IN LISTS ARG_SOURCES)
        set(alone FALSE)
        foreach(pattern IN LISTS ARG_ALONE)
            if(source MATCHES "${pattern}")
                set(alone TRUE)
            endif()
        endforeach()
        if(alone)
            list(APPEND result ${source})
        else()
            file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
            list(APPEND plain ${relative})
        endif()
    endforeach()
    list(LENGTH plain left)
    set(batch)
    set(index 0)
    foreach(relative IN LISTS plain)
        list(APPEND batch ${relative})
        math(EXPR left "${left} - 1")
        list(LENGTH batch size)
        # One file left over joins this unit: alone it would pay a whole unit's floor (the
        # precompiled header and the fixtures' templates) for a few hundred lines.
        if(size GREATER_EQUAL KS_TEST_UNITY_BATCH AND NOT left EQUAL 1)
            ks_write_unity(unit ${name} ${index} ${batch})
            list(APPEND result ${unit})
            math(EXPR index "${index} + 1")
            set(batch)
        endif()
    endforeach()
    if(batch)
        list(LENGTH batch size)
        if(size EQUAL 1)
            # A lone file needs no combined unit.
            list(APPEND result ${CMAKE_SOURCE_DIR}/${batch})
        else()
            ks_write_unity(unit ${name} ${index} ${batch})
            list(APPEND result ${unit})
        endif()
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# ks_unity_library(<target> [ALONE <regex>...] [GROUP <folder>...])
# With KS_UNITY a library compiles as combined units of up to KS_UNITY_BATCH files of one folder,
# so the headers and templates its files share are parsed and instantiated once per unit. A unit
# includes its files by their path below the source root (so it hashes alike in any clone, for
# ccache) and is written under the folder's own path in the build tree, so that a pattern over
# source paths (ks_precompile_for) takes a folder's unit as it takes the folder's files. Files
# matching an ALONE pattern, and a folder's lone file, stay units of their own. A GROUP folder
# batches the files of its whole tree as one folder, in file-name order: its sub-folders are rooms
# of one subsystem, a sub-folder of a few files alone would pay a unit's floor, and its units stay
# the ones it had as one folder.
function(ks_unity_library target)
    cmake_parse_arguments(ARG "" "" "ALONE;GROUP" ${ARGN})
    if(NOT KS_UNITY)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(result)
    set(folders)
    foreach(source IN LISTS sources)
        set(alone FALSE)
        foreach(pattern IN LISTS ARG_ALONE)
            if(source MATCHES "${pattern}")
                set(alone TRUE)
            endif()
        endforeach()
        if(alone OR NOT source MATCHES "\\.cpp$")
            list(APPEND result ${source})
            continue()
        endif()
        get_filename_component(folder ${source} DIRECTORY)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
        foreach(group IN LISTS ARG_GROUP)
            if(relative MATCHES "^${group}/")
                set(folder ${group})
                get_filename_component(name ${relative} NAME)
                set(relative "${name}|${relative}")
            endif()
        endforeach()
        string(MAKE_C_IDENTIFIER "${folder}" key)
        if(NOT DEFINED files_${key})
            list(APPEND folders ${folder})
            set(files_${key})
        endif()
        list(APPEND files_${key} ${relative})
    endforeach()
    foreach(folder IN LISTS folders)
        string(MAKE_C_IDENTIFIER "${folder}" key)
        if(folder IN_LIST ARG_GROUP)
            list(SORT files_${key})
            list(TRANSFORM files_${key} REPLACE "^[^|]*\\|" "")
        endif()
        list(LENGTH files_${key} count)
        if(count EQUAL 1)
            list(APPEND result ${CMAKE_SOURCE_DIR}/${files_${key}})
            continue()
        endif()
        set(index 0)
        set(batch)
        foreach(relative IN LISTS files_${key})
            list(APPEND batch ${relative})
            list(LENGTH batch size)
            if(size EQUAL KS_UNITY_BATCH)
                ks_write_unity(unit ${target} ${index} ${batch} DIR unity/${folder})
                list(APPEND result ${unit})
                math(EXPR index "${index} + 1")
                set(batch)
            endif()
        endforeach()
        if(batch)
            ks_write_unity(unit ${target} ${index} ${batch} DIR unity/${folder})
            list(APPEND result ${unit})
        endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${result})
    # gcc takes a file included by a combined unit for a header, and a type of its own anonymous
    # namespace used by a class of that file for a header's mistake.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# ks_write_unity(<out> <name> <index> <file>... [DIR <folder of the build tree>])
function(ks_write_unity out name index)
    cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
    if(ARG_DIR)
        set(content "// Generated by ks_unity_library: files of one folder compiled as one unit.\n")
    else()
        set(ARG_DIR unity)
        set(content "// Generated by ks_add_test: test files compiled as one unit.\n")
    endif()
    foreach(relative IN LISTS ARG_UNPARSED_ARGUMENTS)
        string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${ARG_DIR}/${name}_${index}.cpp)
    # Written only when it changes, so a re-configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    set(${out} ${unit} PARENT_SCOPE)
endfunction()

# ks_add_shared_pch(<name> LIBS <target>... HEADERS <header>... [OPTIONS <flag>...])
# A precompiled header that several programs share (target_precompile_headers REUSE_FROM). It is
# built once, by an object library that links what its headers need, with the programs' flags
# (OPTIONS: what their units add, such as the tests' optimisation); the programs reuse it as it is.
function(ks_add_shared_pch name)
    cmake_parse_arguments(ARG "" "" "LIBS;HEADERS;OPTIONS" ${ARGN})
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${stub} CONTENT "// Compiles a precompiled header that programs share.\n")
    add_library(${name} OBJECT ${stub})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    # The programs compile as position-independent executables (-fPIE): gcc refuses a header
    # precompiled for a library (-fPIC) there, so this one is made the programs' way.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE ${ARG_OPTIONS})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# ks_add_test_pch(<name> LIBS <target>... HEADERS <header>...)
# A precompiled header the test programs share (ks_add_test picks one), at their optimisation.
function(ks_add_test_pch name)
    cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
    ks_add_shared_pch(${name} LIBS ${ARG_LIBS} GTest::gtest GTest::gmock HEADERS ${ARG_HEADERS}
        OPTIONS $<$<CONFIG:Release>:${KS_TEST_OPTIMIZE}>)
endfunction()

# ks_precompile_for(<target> SOURCES <regex> HEADERS <header>...)
# The units of a library whose path matches <regex> compile with <header>... precompiled
# (KS_PCH); its other units compile as before, without loading them.
function(ks_precompile_for target)
    cmake_parse_arguments(ARG "" "SOURCES" "HEADERS" ${ARGN})
    if(NOT KS_PCH)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "${ARG_SOURCES}")
            set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# ks_add_test(<name> DIR <tests folder>... [EXCLUDE <regex>...] [ALONE <regex>...] LIBS <target>...)
# One GoogleTest program per tests/ folder (or per few folders that mirror the rooms of one
# subsystem); each TEST becomes a CTest case. EXCLUDE leaves out
# units a shared test library already compiles; ALONE keeps files out of the combined units
# (KS_UNITY). With KS_PCH a program reuses the precompiled header of tests/CMakeLists.txt that
# fits what it links: the render core's (ks_test_pch_render), the script host's
# (ks_test_pch_script) or the plain one (ks_test_pch). A program that links the script engine also
# carries the label "v8"; in a thread-sanitized build it keeps V8's collector on the main thread
# (tests/support/SanitizedScriptFlags.cpp) and its cases read the suppressions of the
# uninstrumented V8 library (tools/tsan.supp) after any TSAN_OPTIONS of the caller.
# In a thread-sanitized build, what the cases of tests running V8 add to the caller's TSAN_OPTIONS.
set(KS_TSAN_SUPPRESSIONS "TSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tools/tsan.supp")

# In a build with UndefinedBehaviorSanitizer, what every test case adds to the caller's
# UBSAN_OPTIONS: the first finding ends the program with a failure (a plain ctest run cannot pass
# over one), and the suppressions of third-party headers (tools/ubsan.supp) apply.
set(KS_UBSAN_HALT "UBSAN_OPTIONS=string_append::halt_on_error=1:print_stacktrace=1:suppressions=${CMAKE_SOURCE_DIR}/tools/ubsan.supp")

function(ks_add_test name)
    cmake_parse_arguments(ARG "" "" "DIR;LIBS;LABELS;EXCLUDE;ALONE" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIR)
        file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND sources ${dir_sources})
    endforeach()
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX ${pattern})
    endforeach()
    if(NOT sources)
        return()
    endif()
    set(unity_options)
    if(KS_UNITY)
        ks_unity_sources(units ${name} ALONE ${ARG_ALONE} SOURCES ${sources})
        # gcc takes a test file included by a combined unit for a header, and a fixture of a
        # file's anonymous namespace used by its tests for a header's mistake.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            set(unity_options -Wno-subobject-linkage)
        endif()
    else()
        set(units ${sources})
    endif()
    add_executable(${name} ${units})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${unity_options} $<$<CONFIG:Release>:${KS_TEST_OPTIMIZE}>)
    if(KS_PCH)
        ks_links_target(links_render ks_render ${ARG_LIBS})
        ks_links_target(links_script ks_jswrapper ${ARG_LIBS})
        if(links_render AND TARGET ks_test_pch_render)
            target_precompile_headers(${name} REUSE_FROM ks_test_pch_render)
        elseif(links_script AND TARGET ks_test_pch_script)
            target_precompile_headers(${name} REUSE_FROM ks_test_pch_script)
        elseif(TARGET ks_test_pch)
            target_precompile_headers(${name} REUSE_FROM ks_test_pch)
        endif()
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "ALSOFT_DRIVERS=null")
    # Labels and the time-out are set after discovery: CMake 3.25's discovery splits a list of
    # labels into separate properties, so "foundation;tsan" would lose "tsan".
    set(labels ${ARG_LABELS})
    set(extra_properties "")
    ks_links_script_engine(links_v8 ${ARG_LIBS})
    if(links_v8)
        list(APPEND labels v8)
        if(KS_SANITIZE STREQUAL "thread")
            target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/SanitizedScriptFlags.cpp)
            target_link_libraries(${name} PRIVATE ks_dep_v8)
        endif()
    endif()
    # Every program's cases, also those that start the game program (which links the engine).
    if(KS_SANITIZE STREQUAL "thread")
        set(extra_properties " ENVIRONMENT_MODIFICATION \"${KS_TSAN_SUPPRESSIONS}\"")
    elseif(KS_SANITIZE MATCHES "undefined")
        set(extra_properties " ENVIRONMENT_MODIFICATION \"${KS_UBSAN_HALT}\"")
    endif()
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script} "if(DEFINED ${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
        "    TIMEOUT ${KS_TEST_TIMEOUT}${extra_properties})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# ks_add_bench(<name> SOURCES <file>... LIBS <target>... [PCH <shared pch target>])
# With KS_PCH a benchmark reuses the precompiled header bench/CMakeLists.txt picks for it.
function(ks_add_bench name)
    cmake_parse_arguments(ARG "" "PCH" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    if(KS_PCH AND ARG_PCH AND TARGET ${ARG_PCH})
        target_precompile_headers(${name} REUSE_FROM ${ARG_PCH})
    endif()
endfunction()

# ks_generate_bindings(<target> <table>...)
# Each binding table (a .toml of tools/bindgen) becomes units of the build tree,
# generated/<the table's folder>/<table name>.cpp (then _2.cpp, _3.cpp ... for a module of more
# classes than one unit holds), compiled into the target. The generator runs again when the table
# or the generator changes.
function(ks_generate_bindings target)
    file(GLOB bindgen_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/bindgen/*.py)
    foreach(table IN LISTS ARGN)
        get_filename_component(name ${table} NAME_WE)
        get_filename_component(folder ${table} DIRECTORY)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
        set(dir ${CMAKE_BINARY_DIR}/generated/${folder})
        # The module's units, one per few classes, named by the table. The generator keeps the
        # names it wants in a stamp file; when a table edit changes them (a class more may add a
        # unit) the stamp changes and the next build configures again. Until then the units
        # configured hold every class, so no other table edit runs the configure step.
        set(stamp ${dir}/${name}.units)
        execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/bindgen/bindgen.py
                ${table} --list-outputs --stamp ${stamp}
            OUTPUT_VARIABLE units RESULT_VARIABLE failed ERROR_VARIABLE message)
        if(failed)
            message(FATAL_ERROR "bindgen: ${message}")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stamp})
        string(STRIP "${units}" units)
        string(REPLACE "\n" ";" units "${units}")
        list(LENGTH units count)
        list(TRANSFORM units PREPEND ${dir}/)
        list(GET units 0 out)
        add_custom_command(OUTPUT ${units}
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/bindgen/bindgen.py ${table}
                -o ${out} --units ${count} --stamp ${stamp}
            DEPENDS ${table} ${bindgen_sources}
            COMMENT "Generating bindings from ${folder}/${name}.toml" VERBATIM)
        target_sources(${target} PRIVATE ${units})
    endforeach()
endfunction()

# ks_add_fuzz_replay(<target> SOURCES <file>... LIBS <target>... [SEEDS <folder>...])
# A fuzz target of tools/fuzz as a plain program (<target>_replay) fed by the shared replay main,
# and a CTest case "fuzz_replay_<target>" over its seeds (written by the "fuzz_seeds" fixture)
# and its regression inputs (tools/fuzz/regressions/<target>).
function(ks_add_fuzz_replay target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
    add_executable(${target}_replay ${ARG_SOURCES} $<TARGET_OBJECTS:ks_fuzz_replay_main>)
    target_link_libraries(${target}_replay PRIVATE ${ARG_LIBS})
    target_include_directories(${target}_replay PRIVATE ${CMAKE_SOURCE_DIR})
    set(inputs ${KS_FUZZ_SEEDS}/${target} ${ARG_SEEDS})
    set(regressions ${CMAKE_SOURCE_DIR}/tools/fuzz/regressions/${target})
    if(EXISTS ${regressions})
        list(APPEND inputs ${regressions})
    endif()
    add_test(NAME fuzz_replay_${target} COMMAND ${target}_replay ${inputs})
    set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS "fuzz;asan"
        FIXTURES_REQUIRED fuzz_seeds ENVIRONMENT "ALSOFT_DRIVERS=null")
    if(DEFINED KS_TEST_TIMEOUT)
        set_tests_properties(fuzz_replay_${target} PROPERTIES TIMEOUT ${KS_TEST_TIMEOUT})
    endif()
    # Replays that start a script engine tear it down at exit, inside V8's own threads.
    if(KS_SANITIZE STREQUAL "thread")
        set_tests_properties(fuzz_replay_${target} PROPERTIES
            ENVIRONMENT_MODIFICATION "${KS_TSAN_SUPPRESSIONS}")
    elseif(KS_SANITIZE MATCHES "undefined")
        set_tests_properties(fuzz_replay_${target} PROPERTIES
            ENVIRONMENT_MODIFICATION "${KS_UBSAN_HALT}")
    endif()
endfunction()
