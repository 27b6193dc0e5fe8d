# The module's resources: generated at build time from the readable sources in this folder,
# written to one container in the build dir, embedded in the module as the section ".kqrsrc"
# and copied beside it as Huesift.kqr.  Each resource's raw bytes also land in
# resources/raw/ (listed in manifest.txt) for builds that package them another way.
enable_language(ASM)

set(HUESIFT_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HUESIFT_RESOURCE_CONTAINER ${CMAKE_BINARY_DIR}/resources/huesift_resources.kqr
    CACHE INTERNAL "The generated resource container")
set(HUESIFT_RESOURCE_RAW_DIR ${CMAKE_BINARY_DIR}/resources/raw
    CACHE INTERNAL "Each generated resource as a file of its own")

set(HUESIFT_RESOURCE_INPUTS
  ${HUESIFT_RESOURCE_DIR}/generate.py
  ${HUESIFT_RESOURCE_DIR}/plugin.ini
  ${HUESIFT_RESOURCE_DIR}/strings.ini
  ${HUESIFT_RESOURCE_DIR}/version.ini
  ${HUESIFT_RESOURCE_DIR}/eyedroppers.txt
  # The property list's version and flags are read from the headers the module compiles.
  ${CMAKE_SOURCE_DIR}/effect/shell/effect_types.h
  ${CMAKE_SOURCE_DIR}/host/host_api.h)

add_custom_command(
  OUTPUT ${HUESIFT_RESOURCE_CONTAINER} ${HUESIFT_RESOURCE_RAW_DIR}/manifest.txt
  COMMAND ${Python3_EXECUTABLE} ${HUESIFT_RESOURCE_DIR}/generate.py
          --root ${CMAKE_SOURCE_DIR}
          --output ${HUESIFT_RESOURCE_CONTAINER}
          --raw-dir ${HUESIFT_RESOURCE_RAW_DIR}
  DEPENDS ${HUESIFT_RESOURCE_INPUTS}
  COMMENT "Generating the module's resources"
  VERBATIM)
add_custom_target(huesift_resources DEPENDS ${HUESIFT_RESOURCE_CONTAINER})

set(HUESIFT_RESOURCE_ASM ${CMAKE_BINARY_DIR}/resources/kqrsrc.S)
configure_file(${HUESIFT_RESOURCE_DIR}/kqrsrc.S.in ${HUESIFT_RESOURCE_ASM} @ONLY)
set_source_files_properties(${HUESIFT_RESOURCE_ASM} PROPERTIES
  OBJECT_DEPENDS ${HUESIFT_RESOURCE_CONTAINER})
target_sources(Huesift PRIVATE ${HUESIFT_RESOURCE_ASM})
add_dependencies(Huesift huesift_resources)

add_custom_command(TARGET Huesift POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HUESIFT_RESOURCE_CONTAINER}
          $<TARGET_FILE_DIR:Huesift>/Huesift.kqr
  VERBATIM)
