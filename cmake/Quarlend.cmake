# Shared settings of every target of the project.

if(QUARLEND_SANITIZE)
  # vptr is left out: Qt's own objects are not instrumented and would report false mismatches.
  # -g1 keeps the line tables that sanitizer reports need and halves the time the debug information takes.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# A warning fails the build of every target of ours, so that none creeps back in unseen. Only with GCC, the
# compiler the tool is built and tested with; the fuzzing build's clang is left to warn. A person building
# with a newer GCC that finds new warnings can pass --compile-no-warning-as-error to cmake.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
endif()

# -pthread everywhere: some package flags bring it (and its _REENTRANT) to some targets only, and a shared
# precompiled header needs the same definitions in every target that takes it.
add_compile_options(-pthread)

# ccache, when installed, serves every compile. Paths below the source folder are hashed relative to it and the
# working folder is left out, so a clone in another folder hits the same cache; the dependencies come from the
# compiler's own -MD list instead of a second preprocessor run on a miss; the precompiled header is
# included with -include, which ccache can follow once it ignores the header's time stamps.
find_program(QUARLEND_CCACHE ccache)
if(QUARLEND_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QUARLEND_CCACHE})
endif()

# pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET <module>), its answer the same at every configure.
# FindPkgConfig moves the -isystem folders of a module's flags (krb5-gssapi has one) into <prefix>_INCLUDE_DIRS
# only on the configure that asks pkg-config, not on the later ones that take its answer from the cache: the
# targets that use the module would compile with other flags after the second configure than after the first, and
# all build again. So pkg-config is asked at every configure.
macro(quarlend_pkg_module prefix module)
  unset(__pkg_config_checked_${prefix} CACHE)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
endmacro()

# One precompiled header for all libraries and programs, one for all test programs: a target takes the
# header its owner made (GCC uses it only where the optimisation level and the owner's definitions match,
# so each owner is built with the flags of those that reuse it).
add_library(quarlend_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch_owner.cpp)
target_link_libraries(quarlend_pch PRIVATE Qt6::Core)
target_compile_options(quarlend_pch PRIVATE -Wall -Wextra)
target_compile_definitions(quarlend_pch PRIVATE QT_NO_KEYWORDS)
target_precompile_headers(quarlend_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch.h)

# Warnings and the shared precompiled header for one of our own targets.
function(quarlend_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(${target} REUSE_FROM quarlend_pch)
endfunction()

# Test code is not where the time goes when tests run, but optimising it under the sanitizers is where the
# time goes when they build: the test programs' own files are compiled without optimisation (the libraries and
# the test servers keep theirs). Every test program, whatever its main(), runs in a home of its own
# (tests/common/private_home.h) and checks that it does.
function(quarlend_test_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QUARLEND_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

function(quarlend_test_code_defaults target)
  quarlend_test_flags(${target})
  if(NOT TARGET quarlend_private_home)
    add_library(quarlend_private_home OBJECT ${PROJECT_SOURCE_DIR}/tests/common/private_home.cpp)
    target_link_libraries(quarlend_private_home PRIVATE Qt6::Core GTest::gtest)
    quarlend_test_flags(quarlend_private_home)
  endif()
  target_link_libraries(${target} PRIVATE quarlend_private_home)
  if(NOT TARGET quarlend_test_pch)
    add_library(quarlend_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_owner.cpp)
    target_link_libraries(quarlend_test_pch PRIVATE Qt6::Core GTest::gtest GTest::gmock)
    quarlend_test_flags(quarlend_test_pch)
    target_precompile_headers(quarlend_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_pch.h)
  endif()
  target_precompile_headers(${target} REUSE_FROM quarlend_test_pch)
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

# The desktop shell's folders, in the order they build on each other: each is a library in src/desktop and a test
# folder in tests/desktop. quarlend_desktop_folders() adds them below the current folder.
set(QUARLEND_DESKTOP_FOLDERS styles widgets settings dialogs status crash account assistant)
function(quarlend_desktop_folders)
  foreach(folder IN LISTS QUARLEND_DESKTOP_FOLDERS)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# A GoogleTest program registered with ctest, with the shared main() that runs it inside a QCoreApplication:
# quarlend_test(<name> SOURCES ... DEPENDS ... [LABELS ...] [RESOURCE_LOCK <lock>] [TIMEOUT <seconds>]
#               [ENVIRONMENT <NAME=value> ...])
# RESOURCE_LOCK: ctest never runs two tests holding the same lock at once (e.g. the X11 clipboard).
# TIMEOUT: seconds one test may take before ctest stops it and fails it by name (60 unless the caller says why
# a test needs longer).
# WIDGETS: the program runs inside a QApplication (windows, widgets, style sheets) and links QTest for keys and
# clicks.
# ENVIRONMENT: variables the program's tests run with, for what only the start of a process reads (such as
# LD_LIBRARY_PATH).
function(quarlend_test name)
  cmake_parse_arguments(ARG "WIDGETS" "RESOURCE_LOCK;TIMEOUT" "SOURCES;DEPENDS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/qt_test_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} Qt6::Core OpenSSL::Crypto GTest::gtest GTest::gmock)
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    target_compile_definitions(${name} PRIVATE QUARLEND_WIDGETS_TEST)
  endif()
  quarlend_test_code_defaults(${name})
  quarlend_discover_tests(${name} LABELS ${ARG_LABELS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} TIMEOUT ${ARG_TIMEOUT}
                          ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()

# Registers a test program's tests with ctest, each test an entry of its own (once more, under a prefix, for a
# program whose tests run a second time in another environment):
# quarlend_discover_tests(<name> [PREFIX <prefix>] [FILTER <gtest filter>] [LABELS ...] [RESOURCE_LOCK <lock>]
#                         [TIMEOUT <seconds>] [ENVIRONMENT <NAME=value> ...] [X_DISPLAY])
# FILTER: only the tests the filter names (--gtest_filter's form).
# X_DISPLAY: the tests show their windows on the X server of the test run, taking turns with the other programs
# that do (a window of one would take the focus from another's). libxkbcommon, which the X platform loads, copies
# strings that have no terminating zero, where AddressSanitizer's strict string checks would stop it: these tests
# run without them.
function(quarlend_discover_tests name)
  cmake_parse_arguments(ARG "X_DISPLAY" "PREFIX;FILTER;RESOURCE_LOCK;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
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
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  # gtest_discover_tests hands a property one value only, so the two variables go through two properties.
  if(ARG_X_DISPLAY)
    list(APPEND properties RESOURCE_LOCK x-display ENVIRONMENT QT_QPA_PLATFORM=xcb
         ENVIRONMENT_MODIFICATION ASAN_OPTIONS=set:detect_leaks=1:abort_on_error=1)
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" ${filter} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# Tests of files and folders that cannot be read or written skip themselves as root, who may read and write
# every one. quarlend_unprivileged_tests(<name> <gtest filter>) registers the program's such tests once more,
# labelled unprivileged: the main run leaves them out, and test.sh runs them as an unprivileged user when it
# runs as root.
function(quarlend_unprivileged_tests name filter)
  quarlend_discover_tests(${name} PREFIX "unprivileged." FILTER "${filter}" LABELS unprivileged)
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
