# Shared settings of every target of the project.

if(QUARLEND_SANITIZE)
  # vptr is left out: Qt's own objects are not instrumented and would report false mismatches.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# ccache, when installed, serves every compile. Paths below the source folder are hashed relative to it and the
# working folder is left out, so a clone in another folder hits the same cache; the precompiled header is
# included with -include, which ccache can follow once it ignores the header's time stamps.
find_program(QUARLEND_CCACHE ccache)
if(QUARLEND_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QUARLEND_CCACHE})
endif()

set(QUARLEND_PCH ${CMAKE_CURRENT_LIST_DIR}/pch.h)

# Warnings and the shared precompiled header for one of our own targets.
function(quarlend_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(${target} PRIVATE ${QUARLEND_PCH})
endfunction()

# One library per folder of src/: quarlend_library(<folder> SOURCES ... DEPENDS ...)
function(quarlend_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(quarlend_${name} STATIC ${ARG_SOURCES})
  add_library(quarlend::${name} ALIAS quarlend_${name})
  target_include_directories(quarlend_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarlend_${name} PUBLIC ${ARG_DEPENDS})
  quarlend_target_defaults(quarlend_${name})
endfunction()

# A GoogleTest program registered with ctest:
# quarlend_test(<name> SOURCES ... DEPENDS ... [LABELS ...] [RESOURCE_LOCK <lock>] [TIMEOUT <seconds>] [OWN_MAIN])
# RESOURCE_LOCK: ctest never runs two tests holding the same lock at once (e.g. the X11 clipboard).
# TIMEOUT: seconds one test may take before ctest stops it and fails it by name (60 unless the caller says why
# a test needs longer).
# OWN_MAIN: the sources bring their own main() (for example to create a QCoreApplication), so
# GTest::gtest_main is not linked.
function(quarlend_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "RESOURCE_LOCK;TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  quarlend_target_defaults(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # An empty value would be dropped from the PROPERTIES list and shift the pairs: name only what is set.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# The fuzz build (scripts/fuzz.sh; clang only): libFuzzer targets, and the libraries they exercise instrumented
# for coverage and the sanitizers. Both do nothing in any other build.
# RAPIDJSON: RapidJSON's internal stack adds an offset to its still-null pointer on the first string of a
# document, which UBSan's pointer-overflow check reports although nothing is read or written there; code that
# parses JSON, and the targets that drive it, leave that one check out.
set(QUARLEND_FUZZ_BUILD OFF)
if(QUARLEND_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(QUARLEND_FUZZ_BUILD ON)
endif()
set(QUARLEND_FUZZ_FLAGS -fno-sanitize=vptr -fno-sanitize-recover=undefined)

# quarlend_fuzz_library(<library target> [RAPIDJSON])
function(quarlend_fuzz_library target)
  cmake_parse_arguments(ARG "RAPIDJSON" "" "" ${ARGN})
  if(NOT QUARLEND_FUZZ_BUILD)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined ${QUARLEND_FUZZ_FLAGS})
  if(ARG_RAPIDJSON)
    target_compile_options(${target} PRIVATE -fno-sanitize=pointer-overflow)
  endif()
endfunction()

# quarlend_fuzz_target(<name> SOURCES ... DEPENDS ... [RAPIDJSON]); scripts/fuzz.sh lists every target.
function(quarlend_fuzz_target name)
  cmake_parse_arguments(ARG "RAPIDJSON" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT QUARLEND_FUZZ_BUILD)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -fsanitize=fuzzer,address,undefined ${QUARLEND_FUZZ_FLAGS})
  if(ARG_RAPIDJSON)
    target_compile_options(${name} PRIVATE -fno-sanitize=pointer-overflow)
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr)
endfunction()
