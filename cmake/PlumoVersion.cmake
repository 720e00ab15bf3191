# Build strings of the version record, regenerated on every build so the
# commit hash and dirty flag are those of the tree being built.
set(PLUMO_VERSION_LABEL "r1" CACHE STRING "Release label of this build")
set(PLUMO_GIT_ORIGIN "https://git.plumo.local/firmware/plumo.git" CACHE STRING "Source repository address")
set(PLUMO_VERSION_OUT ${CMAKE_BINARY_DIR}/generated/version_build.c)
add_custom_target(plumo_version_gen
  BYPRODUCTS ${PLUMO_VERSION_OUT}
  COMMAND ${CMAKE_COMMAND}
    -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${PLUMO_VERSION_OUT}
    -DLABEL=${PLUMO_VERSION_LABEL} -DORIGIN=${PLUMO_GIT_ORIGIN}
    -P ${CMAKE_SOURCE_DIR}/cmake/version_gen.cmake
  COMMENT "Version record")
