# The third-party libraries of the Windows cross build, from the folders scripts/windows-deps
# prints (LAUNCHER_WINDOWS_DEPS): static OpenSSL, libcurl, liblzma and libzstd cross-built from
# Debian's sources, Boost and RapidJSON headers staged in a folder of their own, and zlib from Debian's
# libz-mingw-w64-dev in the MinGW sysroot.
#
# The targets are made here, global and exact (static archives, their system libraries, the
# definitions that turn off DLL imports); the find modules the layers call then find the same
# files and keep these targets.

set(LAUNCHER_WINDOWS_DEPS "" CACHE STRING
    "Folders of the Windows libraries, as printed by scripts/windows-deps")
if(NOT LAUNCHER_WINDOWS_DEPS)
  # Libraries from a package manager for the target (vcpkg): its own find modules and packages.
  find_package(RapidJSON REQUIRED)
  add_library(rapidjson INTERFACE)
  target_include_directories(rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
  target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
  return()
endif()

# Nothing of the host: only these folders and the MinGW sysroot are searched, and pkg-config
# reads only their files.
list(APPEND CMAKE_FIND_ROOT_PATH ${LAUNCHER_WINDOWS_DEPS})
set(_pkg_config_dirs "")
foreach(_folder IN LISTS LAUNCHER_WINDOWS_DEPS)
  list(APPEND _pkg_config_dirs ${_folder}/lib/pkgconfig)
endforeach()
list(JOIN _pkg_config_dirs ":" _pkg_config_dirs)
set(ENV{PKG_CONFIG_LIBDIR} "${_pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# launcher_windows_library(TARGET HEADER LIBRARIES... [LINK system libs...] [DEFINE defs...])
function(launcher_windows_library target header)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;LINK;DEFINE" ${ARGN})
  find_path(_include_dir ${header} NO_CACHE REQUIRED)
  set(_archives "")
  foreach(_name IN LISTS ARG_LIBRARIES)
    find_library(_archive NAMES lib${_name}.a NO_CACHE REQUIRED)
    list(APPEND _archives ${_archive})
    unset(_archive)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_include_dir}"
    INTERFACE_LINK_LIBRARIES "${_archives};${ARG_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINE}")
endfunction()

launcher_windows_library(OpenSSL::Crypto openssl/evp.h LIBRARIES crypto LINK ws2_32 crypt32)
launcher_windows_library(OpenSSL::SSL openssl/ssl.h LIBRARIES ssl LINK OpenSSL::Crypto)
launcher_windows_library(CURL::libcurl curl/curl.h LIBRARIES curl
  LINK OpenSSL::SSL ws2_32 crypt32 bcrypt DEFINE CURL_STATICLIB)
launcher_windows_library(ZLIB::ZLIB zlib.h LIBRARIES z)
launcher_windows_library(PkgConfig::LZMA lzma.h LIBRARIES lzma DEFINE LZMA_API_STATIC)
launcher_windows_library(PkgConfig::ZSTD zstd.h LIBRARIES zstd)
launcher_windows_library(Boost::headers boost/version.hpp LINK ws2_32 mswsock)
launcher_windows_library(rapidjson rapidjson/document.h DEFINE RAPIDJSON_HAS_STDSTRING=1)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
