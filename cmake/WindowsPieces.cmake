# The Windows cross build (cmake/toolchains/): the pieces of the launcher that need none of the
# libraries Debian has no MinGW build of (libcurl, OpenSSL, liblzma, Qt), with their tests. The
# full Windows launcher is built on Windows; README.md says how.

# RapidJSON is header-only and the same for every target. Only its own folder is staged: the
# host's /usr/include on the target's include path would bring glibc's headers in.
find_path(LAUNCHER_HOST_RAPIDJSON_DIR rapidjson/document.h PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(_staged_include ${PROJECT_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${_staged_include})
file(CREATE_LINK ${LAUNCHER_HOST_RAPIDJSON_DIR}/rapidjson ${_staged_include}/rapidjson SYMBOLIC)
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${_staged_include})
target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

find_package(Threads REQUIRED)

add_library(launcher_base INTERFACE)
target_include_directories(launcher_base INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(launcher_base INTERFACE launcher_options)

add_subdirectory(src/platform)
add_subdirectory(src/crypto)
add_subdirectory(src/config)
# Single files of the layers whose other parts need the network libraries.
launcher_layer(launcher_text_table SOURCES src/ui/text_table.cpp DEPENDS launcher_base)
launcher_layer(launcher_launch_record
  SOURCES src/launch/launch_record.cpp
  DEPENDS launcher_platform)

if(NOT LAUNCHER_BUILD_TESTS)
  return()
endif()

enable_testing()
# GoogleTest from Debian's sources, built for the target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

add_library(launcher_test_support STATIC
  tests/support/temp_dir.cpp tests/platform/win32/support/mkdtemp.cpp)
target_include_directories(launcher_test_support PUBLIC tests)
# The support code's one POSIX call, mkdtemp, comes from a shim of our own.
target_compile_options(launcher_test_support PRIVATE
  -include ${PROJECT_SOURCE_DIR}/tests/platform/win32/support/mkdtemp.h)
target_link_libraries(launcher_test_support PUBLIC launcher_platform GTest::gtest)

# Test cases are listed when ctest runs (through the emulator), so the build itself never
# needs Wine and the i686 build compiles its tests too.
# POSIX_ONLY names the cases that rest on POSIX file semantics (symbolic links, which Wine
# cannot make; permission bits, which Windows replaces with access lists).
function(launcher_windows_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;POSIX_ONLY" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} launcher_test_support GTest::gtest_main
                                        GTest::gmock)
  set(filter "*")
  if(ARG_POSIX_ONLY)
    list(JOIN ARG_POSIX_ONLY ":" excluded)
    set(filter "-${excluded}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER ${filter}
                       PROPERTIES TIMEOUT 120)
endfunction()

launcher_windows_test(platform_tests
  SOURCES tests/platform/command_line_test.cpp tests/platform/files_test.cpp
  LIBS launcher_platform)
# The crypto tests without the comparison against OpenSSL.
launcher_windows_test(crypto_tests
  SOURCES tests/crypto/base64_test.cpp tests/crypto/envelope_test.cpp
  LIBS launcher_crypto)
launcher_windows_test(config_tests
  SOURCES tests/config/deployment_settings_test.cpp tests/config/ini_file_test.cpp
          tests/config/launcher_ini_test.cpp tests/config/game_config_test.cpp
  LIBS launcher_config rapidjson
  POSIX_ONLY IniFileTest.WritesThroughSymbolicLink)
launcher_windows_test(text_table_tests
  SOURCES tests/ui/text_table_test.cpp
  LIBS launcher_text_table)
launcher_windows_test(launch_record_tests
  SOURCES tests/launch/launch_record_test.cpp
  LIBS launcher_launch_record
  POSIX_ONLY LaunchRecordFileTest.WritesTheWholeRecordForTheUserAlone
             LaunchRecordFileTest.TakenNamesAreNeverOpened)

add_subdirectory(tests/platform/win32)
