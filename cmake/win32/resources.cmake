# The module's resources as Windows resources.  The same generator and sources as the Linux
# build (effect/resources/generate.py) write each resource's raw bytes; make_rc.py turns its
# manifest into a resource script, and windres compiles that into an object for the module.
set(HUESIFT_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/effect/resources)
set(HUESIFT_WIN32_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
set(HUESIFT_WIN32_RC_OBJECT ${HUESIFT_WIN32_RESOURCE_DIR}/huesift_rc.o)
# The generator's container too, under the names the Linux build gives it, for the tests that
# read it.
set(HUESIFT_RESOURCE_CONTAINER ${HUESIFT_WIN32_RESOURCE_DIR}/huesift_resources.kqr
    CACHE INTERNAL "The generated resource container")
set(HUESIFT_RESOURCE_RAW_DIR ${HUESIFT_WIN32_RESOURCE_DIR}/raw
    CACHE INTERNAL "Each generated resource as a file of its own")

if(NOT EXISTS ${HUESIFT_RESOURCE_DIR}/generate.py)
  message(FATAL_ERROR "effect/resources/generate.py is missing: the module has no resources")
endif()

file(GLOB HUESIFT_RESOURCE_INPUTS CONFIGURE_DEPENDS
  ${HUESIFT_RESOURCE_DIR}/*.py ${HUESIFT_RESOURCE_DIR}/*.ini ${HUESIFT_RESOURCE_DIR}/*.txt)
list(APPEND HUESIFT_RESOURCE_INPUTS
  # The property list's version and flags come from the headers the module compiles.
  ${CMAKE_SOURCE_DIR}/effect/shell/effect_types.h
  ${CMAKE_SOURCE_DIR}/host/host_api.h)

add_custom_command(
  OUTPUT ${HUESIFT_WIN32_RESOURCE_DIR}/raw/manifest.txt ${HUESIFT_RESOURCE_CONTAINER}
  COMMAND ${Python3_EXECUTABLE} ${HUESIFT_RESOURCE_DIR}/generate.py
          --root ${CMAKE_SOURCE_DIR}
          --output ${HUESIFT_RESOURCE_CONTAINER}
          --raw-dir ${HUESIFT_WIN32_RESOURCE_DIR}/raw
  DEPENDS ${HUESIFT_RESOURCE_INPUTS}
  COMMENT "Generating the module's resources"
  VERBATIM)

add_custom_command(
  OUTPUT ${HUESIFT_WIN32_RC_OBJECT}
  COMMAND ${Python3_EXECUTABLE} ${HUESIFT_WIN32_CMAKE}/make_rc.py
          --manifest ${HUESIFT_WIN32_RESOURCE_DIR}/raw/manifest.txt
          --output ${HUESIFT_WIN32_RESOURCE_DIR}/huesift.rc
  COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${HUESIFT_WIN32_RESOURCE_DIR}/huesift.rc
          -o ${HUESIFT_WIN32_RC_OBJECT}
  DEPENDS ${HUESIFT_WIN32_RESOURCE_DIR}/raw/manifest.txt ${HUESIFT_WIN32_CMAKE}/make_rc.py
  COMMENT "Compiling the module's Windows resources"
  VERBATIM)

set_source_files_properties(${HUESIFT_WIN32_RC_OBJECT} PROPERTIES
  EXTERNAL_OBJECT TRUE GENERATED TRUE)
set(HUESIFT_WIN32_RC ${HUESIFT_WIN32_RC_OBJECT})
add_custom_target(huesift_resources DEPENDS ${HUESIFT_WIN32_RC_OBJECT} ${HUESIFT_RESOURCE_CONTAINER})
