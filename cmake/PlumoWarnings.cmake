# Warnings are errors on our own code (not on system headers).
function(plumo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# A firmware library: sources, public include dirs, dependencies.
# plumo_library(name SOURCES ... INCLUDES ... DEPS ...)
function(plumo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_INCLUDES})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  plumo_warnings(${name})
endfunction()
