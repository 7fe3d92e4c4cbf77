# Compiler settings shared by every target of the project.

add_library(launcher_options INTERFACE)
target_compile_options(launcher_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(LAUNCHER_WARNINGS_AS_ERRORS)
  target_compile_options(launcher_options INTERFACE -Werror)
endif()

if(LAUNCHER_SANITIZE)
  set(_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # GCC's flow analysis misreads Boost's optionals once sanitizers are inlined (false positives).
  target_compile_options(launcher_options INTERFACE ${_sanitizers} -Wno-maybe-uninitialized)
  target_link_options(launcher_options INTERFACE ${_sanitizers})
endif()

# launcher_layer(NAME SOURCES... DEPENDS layers...)
# One static library per layer; it may link only the layers below it.
function(launcher_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC launcher_options ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()
