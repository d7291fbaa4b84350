# ccache keyed on paths relative to the source root, so a fresh clone in
# another folder (CI) reuses the objects of earlier builds. The header mtime and ctime checks
# stay on: without them a header edited while a build runs is stored under its new content with
# an object (or precompiled header) made from the old one, and every later build of that content
# gets the stale result.
# Depend mode: a result is found by the contents of the source and its headers, never by the
# preprocessed text. A precompiled header found by its preprocessed text (a header whose comments
# alone changed) records the old header, so every unit that includes that header again reads it
# past its #pragma once and fails on redefinitions.
find_program(KS_CCACHE ccache)
if(KS_CCACHE)
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=true ${KS_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
