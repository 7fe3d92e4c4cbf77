# launcher_check_default_settings(FILE)
# Reads the deployment settings a build compiles in with the launcher's own parser, built for
# this machine (tools/settings-check), while the build is configured: a missing or malformed key
# stops the configure with the line every start of that launcher would print, rather than a
# launcher that fails on the players' machines. Cross builds check with the host's compiler.
function(launcher_check_default_settings file)
  set(source "${PROJECT_SOURCE_DIR}/tools/settings-check")
  set(build "${PROJECT_BINARY_DIR}/settings-check")
  get_target_property(rapidjson_dirs rapidjson INTERFACE_INCLUDE_DIRECTORIES)
  list(GET rapidjson_dirs 0 rapidjson_dir)
  set(arguments -S "${source}" -B "${build}" -G "${CMAKE_GENERATOR}" -DCMAKE_BUILD_TYPE=Release
      "-DLAUNCHER_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DRAPIDJSON_HINTS=${rapidjson_dir}")
  if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND arguments "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}")
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND arguments "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  # Nothing of a cross toolchain may reach the host's build.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=CMAKE_TOOLCHAIN_FILE --unset=CXX
            "${CMAKE_COMMAND}" ${arguments}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The check of LAUNCHER_DEFAULT_SETTINGS could not be built in ${build} "
                        "(a C++20 compiler for this machine and the RapidJSON headers are "
                        "needed):\n${output}")
  endif()
  execute_process(COMMAND "${build}/settings_check" "${file}"
                  RESULT_VARIABLE result ERROR_VARIABLE message
                  ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "LAUNCHER_DEFAULT_SETTINGS=${file} cannot be compiled into the "
                        "launcher; every start of a launcher built with it would stop with:\n"
                        "  ${message}")
  endif()
endfunction()
