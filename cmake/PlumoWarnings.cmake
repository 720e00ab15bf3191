# Warnings are errors on our own code (not on system headers).
function(plumo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# A firmware library: sources, public include dirs, dependencies.
# plumo_library(name [HOST_CODE] SOURCES ... INCLUDES ... DEPS ...)
# Libraries outside targets/ are firmware code and get the C library guard
# (plumo_firmware_code below); HOST_CODE marks the host halves of the
# dependency substitutes, which keep the host's C library.
function(plumo_library name)
  cmake_parse_arguments(A "HOST_CODE" "" "SOURCES;INCLUDES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_INCLUDES})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  plumo_warnings(${name})
  file(RELATIVE_PATH _where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT A_HOST_CODE AND NOT _where MATCHES "^targets/")
    plumo_firmware_code(${name})
  endif()
endfunction()

# Firmware code (not the host port, the simulated board or the host halves of
# the substitutes): direct calls of the C library's allocator and printing
# fail the build (see firmware_libc_guard.h).
function(plumo_firmware_code target)
  target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/firmware_libc_guard.h)
endfunction()
