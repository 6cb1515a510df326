# Project-wide helpers: warnings for our own targets, third-party headers, GoogleTest.

# A compiler cache where the machine has one (tools/setup installs ccache): a clean clone on a
# machine that built the same sources before compiles little. Paths below the source tree are
# hashed relative to it, so clones in other folders share the cache. NELTO_CCACHE=OFF turns it off;
# a launcher given on the command line or in the environment wins.
option(NELTO_CCACHE "Compile through ccache when it is installed" ON)
find_program(NELTO_CCACHE_PROGRAM ccache)
if(NELTO_CCACHE AND NELTO_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 CCACHE_SLOPPINESS=pch_defines,time_macros
      ${NELTO_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# The fuzz build (clang): everything instrumented for libFuzzer's coverage and the sanitizers;
# only the fuzz targets link libFuzzer's main.
if(NELTO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NELTO_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own code builds clean with these; third-party code does not get them.
function(nelto_warnings target)
  # -Wrestrict: GCC 12 reports false overlaps inside std::string concatenation at -O3 (GCC bug 105329).
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# nlohmann/json and tsl::ordered_map (the hashed insertion-ordered object of our JSON values) are
# header-only. The cross compiler must not see /usr/include as a whole, so each package's folder is
# copied into the build tree and used from there by both builds.
set(NELTO_THIRD_PARTY_INCLUDE "${CMAKE_BINARY_DIR}/third_party/include")
foreach(_header nlohmann/json.hpp tsl/ordered_map.h)
  get_filename_component(_folder "${_header}" DIRECTORY)
  if(NOT EXISTS "${NELTO_THIRD_PARTY_INCLUDE}/${_header}")
    if(NOT EXISTS "/usr/include/${_header}")
      message(FATAL_ERROR "${_header} is missing: run tools/setup")
    endif()
    file(COPY "/usr/include/${_folder}" DESTINATION "${NELTO_THIRD_PARTY_INCLUDE}")
  endif()
endforeach()
add_library(nelto_json INTERFACE)
target_include_directories(nelto_json SYSTEM INTERFACE "${NELTO_THIRD_PARTY_INCLUDE}")

# GoogleTest from Debian's sources, built by each build with its own compiler.
set(NELTO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${NELTO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Test code compiles without optimisation: it is about half of what a build compiles and runs in
# moments. The code under test keeps the build's flags in its own libraries and programs, and so do
# the helpers the benchmarks share with the tests.
function(nelto_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()
foreach(_gtest_target gtest gtest_main gmock gmock_main)
  nelto_test_code(${_gtest_target})
endforeach()

include(GoogleTest)

# Windows programs, libraries and test programs share one folder, as they do when installed, so
# that tests find the programs they start beside themselves.
if(WIN32)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# A test program of our own. Native ones are discovered case by case; Windows ones run as one
# CTest test each under Wine (discovery would start Wine once more per program at build time).
#   BITNESS   it tests code that differs between the 32- and the 64-bit build (the exception
#             guard, export names, binary contracts, process memory layouts): label "bitness",
#             the part of the 64-bit suite that runs where the 32-bit one runs too
#   LOCKS     what it shares with other test programs of the same Wine prefix (RESOURCE_LOCK):
#             kvconfig (C:\Tarvesk\Common: KvConfig.ini and the daemon log; the plug-in's usage
#             server, HKLM\Software\Tarvesk\Nelto "UsageServer"), wine_drives (drives
#             and folders laid out in the prefix), client_window (the stand-in client's main
#             window, which the worker finds by its class), and the assistant's own
if(WIN32)
  # What the 64-bit build needs where the 32-bit one runs too (make test builds only this there):
  # the programs we ship and the demo's, compiled for x86-64, and the test programs labelled
  # bitness with what they start.
  add_custom_target(bitness_programs)
endif()
function(nelto_test name)
  cmake_parse_arguments(T "BITNESS" "TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  nelto_warnings(${name})
  nelto_test_code(${name})
  # A header the precompiled one cannot stand for (other flags) is an error, not a slow build.
  target_precompile_headers(${name} REUSE_FROM nelto_test_pch)
  target_compile_options(${name} PRIVATE -Winvalid-pch)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED wine
                         WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
    if(T_BITNESS)
      set_property(TEST ${name} APPEND PROPERTY LABELS bitness)
      add_dependencies(bitness_programs ${name})
    endif()
    if(T_LOCKS)
      set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK ${T_LOCKS})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# The stand-in configuration server's state folder (certificate, ports.json, its output) and the
# test property that makes a test use it: the "configserver" fixture (tests/CMakeLists.txt) and
# NELTO_CONFIG_SERVER naming the ports file.
set(NELTO_CONFIG_SERVER_STATE ${CMAKE_BINARY_DIR}/configserver)
function(nelto_uses_config_server test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED configserver)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "NELTO_CONFIG_SERVER=${NELTO_CONFIG_SERVER_STATE}/ports.json")
endfunction()

# Exports through a .def file. The files name each export with its x86 stdcall decoration
# (`Name = Name@8`); decorations exist only on 32-bit x86, so the 64-bit build exports the names
# from an undecorated copy made at configure time.
function(nelto_def_file target def)
  get_filename_component(_def "${def}" ABSOLUTE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ "${_def}" _text)
    string(REGEX REPLACE "[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+" "" _text "${_text}")
    get_filename_component(_name "${_def}" NAME)
    set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${_name}")
    file(WRITE "${_out}.tmp" "${_text}")
    file(COPY_FILE "${_out}.tmp" "${_out}" ONLY_IF_DIFFERENT)
    file(REMOVE "${_out}.tmp")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_def}")
    target_sources(${target} PRIVATE "${_out}")
  else()
    target_sources(${target} PRIVATE "${_def}")
  endif()
endfunction()

# The product version: one line "major.minor.patch" in VERSION, used by the version resources
# below and by the installer package (tools/package).
file(STRINGS "${PROJECT_SOURCE_DIR}/VERSION" NELTO_VERSION LIMIT_COUNT 1)
if(NOT NELTO_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold major.minor.patch, not \"${NELTO_VERSION}\"")
endif()
set(NELTO_VERSION_MAJOR ${CMAKE_MATCH_1})
set(NELTO_VERSION_MINOR ${CMAKE_MATCH_2})
set(NELTO_VERSION_PATCH ${CMAKE_MATCH_3})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/VERSION")

# A version resource (company, product, file version) for a program or library we ship.
function(nelto_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(_kind ${target} TYPE)
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  if(_kind STREQUAL "EXECUTABLE")
    set(_type VFT_APP)
    set(_file "${_name}.exe")
  else()
    set(_type VFT_DLL)
    set(_file "${_name}.dll")
  endif()
  set(_description "${description}")
  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${_rc}" @ONLY)
  target_sources(${target} PRIVATE "${_rc}")
endfunction()

# The npm packages of a test folder's package.json, pinned by its package-lock.json, installed with
# npm ci into <binary dir>/node (no install scripts, no browser downloads) by the target <target>,
# built with ALL. <out_var> receives that folder: it holds node_modules and a copy of package.json.
function(nelto_npm_modules target out_var)
  find_program(NELTO_NPM npm REQUIRED)
  set(modules ${CMAKE_CURRENT_BINARY_DIR}/node)
  set(stamp ${modules}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${modules}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/package.json
            ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json ${modules}/
    COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
            ${NELTO_NPM} ci --prefix ${modules} --ignore-scripts --no-audit --no-fund --loglevel=error
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/package.json ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json
    COMMENT "npm ci of ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
  set(${out_var} ${modules} PARENT_SCOPE)
endfunction()
