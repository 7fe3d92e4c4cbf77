# The Windows cross build (cmake/toolchains/): every layer of the launcher, the window too when
# there is Qt for the target, linked statically into one launcher.exe, the sample game client,
# and the tests that run under Wine.
# The libraries come from scripts/windows-deps (cmake/WindowsLibraries.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/WindowsLibraries.cmake)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The window needs Qt for the target: the static Qt that scripts/windows-qt builds, named among
# the LAUNCHER_WINDOWS_DEPS folders, or a package manager's. Without it the launcher is the
# console launcher (--headless) only.
set(LAUNCHER_WITH_WINDOW OFF)
foreach(_folder IN LISTS LAUNCHER_WINDOWS_DEPS)
  if(EXISTS "${_folder}/lib/cmake/Qt6/Qt6Config.cmake")
    # Qt's tools (moc, rcc, qmlcachegen...) come from the host Qt it was built with.
    file(STRINGS "${_folder}/host-prefix.txt" QT_HOST_PATH LIMIT_COUNT 1)
    set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH}/lib/cmake")
  endif()
endforeach()
if(LAUNCHER_WINDOW)
  find_package(Qt6 6.8 QUIET COMPONENTS Gui Qml Quick)
endif()
if(Qt6Quick_FOUND)
  set(LAUNCHER_WITH_WINDOW ON)
  # Qt's static libraries are built with -fstack-protector-strong; a program linked with it too
  # links MinGW's runtime for it (libssp).
  set_property(TARGET Qt6::Core APPEND PROPERTY INTERFACE_LINK_OPTIONS -fstack-protector-strong)
  message(STATUS "The window: Qt ${Qt6_VERSION} for the target")
else()
  message(STATUS "No Qt for the target: the launcher is built without its window")
endif()
add_subdirectory(src)
add_subdirectory(tools/sample-game)

if(NOT LAUNCHER_BUILD_TESTS)
  return()
endif()

enable_testing()
# The development server's libraries, which the tests run in-process; its program is a host tool
# (the Windows end-to-end run starts the native one), so only what a test links is built.
add_subdirectory(tools/devserver EXCLUDE_FROM_ALL)
# The publisher's library, which makes the update engine tests' repositories.
add_subdirectory(tools/publish EXCLUDE_FROM_ALL)

# GoogleTest from Debian's sources, built for the target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

add_library(launcher_test_support STATIC
  tests/support/temp_dir.cpp tests/support/fake_system.cpp
  tests/platform/win32/support/mkdtemp.cpp tests/platform/win32/support/setenv.cpp)
target_include_directories(launcher_test_support PUBLIC tests)
# The POSIX calls of the shared test code (mkdtemp, setenv, unsetenv) come from shims of our own.
target_compile_options(launcher_test_support PUBLIC
  "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/platform/win32/support/mkdtemp.h"
  "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/platform/win32/support/setenv.h")
target_link_libraries(launcher_test_support PUBLIC launcher_platform GTest::gtest)

# Test cases are listed when ctest runs (through the emulator), so the build itself never
# needs Wine and the i686 build compiles its tests too.
# POSIX_ONLY names the cases that rest on what only POSIX has: symbolic links, which Wine cannot
# make; permission bits, which Windows replaces with access lists; Linux programs started as
# child processes. Whole files of that kind are left out of the lists, with the reason beside.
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
                       PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

launcher_windows_test(platform_tests
  SOURCES tests/platform/command_line_test.cpp tests/platform/files_test.cpp
  LIBS launcher_platform)
launcher_windows_test(crypto_tests
  SOURCES tests/crypto/blowfish_test.cpp tests/crypto/base64_test.cpp
          tests/crypto/envelope_test.cpp tests/crypto/ed25519_test.cpp
  LIBS launcher_crypto OpenSSL::Crypto)
launcher_windows_test(config_tests
  SOURCES tests/config/deployment_settings_test.cpp tests/config/ini_file_test.cpp
          tests/config/launcher_ini_test.cpp tests/config/game_config_test.cpp
  LIBS launcher_config rapidjson
  POSIX_ONLY IniFileTest.WritesThroughSymbolicLink)
launcher_windows_test(update_format_tests
  SOURCES tests/update/format/repository_test.cpp tests/update/format/repository_path_test.cpp
          tests/update/format/document_envelope_test.cpp
          tests/update/format/document_parser_test.cpp
          tests/update/format/document_signature_test.cpp
          tests/update/format/format_robustness_test.cpp
  LIBS launcher_update launcher_crypto ZLIB::ZLIB)
launcher_windows_test(update_local_files_tests
  SOURCES tests/update/local_files_test.cpp tests/update/patch_codec_test.cpp
  LIBS launcher_update PkgConfig::LZMA PkgConfig::ZSTD)
launcher_windows_test(net_rate_limit_tests
  SOURCES tests/net/rate_limit_test.cpp tests/net/transfer_pause_test.cpp
  LIBS launcher_net)
launcher_windows_test(base_tests
  SOURCES tests/base/http_date_test.cpp
  LIBS launcher_base)
launcher_windows_test(net_retry_pacing_tests
  SOURCES tests/net/retry_pacing_test.cpp
  LIBS launcher_net)
# The download client against the development server in-process, over HTTP and over HTTPS with
# the server's own CA as caBundle. The nginx host is a Linux program, which a Windows test cannot
# start.
launcher_windows_test(net_http_tests
  SOURCES tests/net/http_client_test.cpp
  LIBS launcher_net devserver Boost::headers CURL::libcurl
  POSIX_ONLY Hosts/BlobHostTest.*/Nginx)
# The update engine against repositories published for the test and served in-process.
# running_game_test and interruption_test start and kill POSIX child processes (a copy of
# /bin/sleep, the update runner under SIGKILL); ending the running game on Windows is the
# end-to-end run's part. The small volume of free_space_test is a tmpfs mounted in a Linux mount
# namespace.
add_library(update_engine_test_support STATIC tests/update/engine/engine_test_support.cpp)
target_link_libraries(update_engine_test_support
  PUBLIC launcher_update publish_core devserver launcher_test_support GTest::gtest
  PRIVATE launcher_config launcher_crypto rapidjson OpenSSL::Crypto ZLIB::ZLIB PkgConfig::LZMA)
target_compile_definitions(update_engine_test_support PRIVATE
  LAUNCHER_DEVELOPMENT_SIGNING_KEY="${PROJECT_SOURCE_DIR}/settings/development-signing-key.pem")
launcher_windows_test(update_engine_tests
  SOURCES tests/update/engine/download_faults_test.cpp tests/update/engine/failure_log_test.cpp
          tests/update/engine/file_digest_test.cpp tests/update/engine/update_engine_test.cpp
          tests/update/engine/update_manager_test.cpp tests/update/engine/stop_request_test.cpp
          tests/update/engine/document_fetch_test.cpp tests/update/engine/free_space_test.cpp
          tests/update/engine/patch_test.cpp tests/update/engine/signing_test.cpp
          tests/update/engine/kept_blob_test.cpp
  LIBS update_engine_test_support PkgConfig::ZSTD Boost::headers
  POSIX_ONLY SmallVolumeTest.*)
target_compile_options(update_engine_tests PRIVATE -Wno-missing-field-initializers)
launcher_windows_test(update_transfer_stats_tests
  SOURCES tests/update/engine/transfer_stats_test.cpp
  LIBS launcher_update)
launcher_windows_test(ui_tests
  SOURCES tests/ui/text_table_test.cpp tests/ui/display_language_test.cpp
          tests/ui/main_window_view_model_test.cpp tests/ui/settings_panel_test.cpp
  LIBS launcher_ui)
# The launch record, the hand-off to the Windows sample game through the real platform, and the
# status check against the devserver's status host.
launcher_windows_test(launch_tests
  SOURCES tests/launch/launch_record_test.cpp tests/launch/game_starter_test.cpp
          tests/launch/service_status_test.cpp
  LIBS launcher_launch devserver devserver_routes Boost::headers rapidjson
  POSIX_ONLY LaunchRecordFileTest.WritesTheWholeRecordForTheUserAlone
             LaunchRecordFileTest.TakenNamesAreNeverOpened)
add_dependencies(launch_tests sample_game)
target_compile_definitions(launch_tests PRIVATE SAMPLE_GAME_PROGRAM="$<TARGET_FILE:sample_game>")
# Route measurement against the loopback route service and echo peers.
launcher_windows_test(routes_tests
  SOURCES tests/routes/route_tests_test.cpp tests/routes/route_service_client_test.cpp
          tests/routes/route_calculator_test.cpp tests/routes/routes_manager_test.cpp
  LIBS launcher_routes devserver_routes OpenSSL::Crypto)
launcher_windows_test(prerequisites_tests
  SOURCES tests/prerequisites/hotfix_installer_test.cpp
  LIBS launcher_prerequisites)
# The console front end and its parts. launcher_process_test starts the launcher as a POSIX child
# process and signals it; the Windows launcher as a process is the end-to-end run's part.
launcher_windows_test(shell_tests
  SOURCES tests/shell/console_view_test.cpp tests/shell/json_progress_test.cpp
          tests/shell/launcher_options_test.cpp tests/shell/launcher_services_test.cpp
          tests/shell/console_front_end_test.cpp tests/shell/log_file_test.cpp
  LIBS launcher_shell rapidjson update_engine_test_support)
# The services' update against a repository published for the test, as in update_engine_tests.
target_include_directories(shell_tests PRIVATE tests/update/engine)

add_subdirectory(tests/platform/win32)
