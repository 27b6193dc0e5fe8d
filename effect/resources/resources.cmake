# The module's resources: generated at build time from the readable sources in this folder
# into one container in the build dir, and each resource's raw bytes into resources/raw/
# (listed in manifest.txt).  On Linux the container is embedded in the module as the section
# ".kqrsrc" and copied beside it as Huesift.kqr; in the Windows build make_rc.py turns the
# manifest into a resource script and windres compiles that into the module's Windows
# resources.  Included by effect/CMakeLists.txt once the module's target exists.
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

if(WIN32)
  set(HUESIFT_RC_OBJECT ${CMAKE_BINARY_DIR}/resources/huesift_rc.o)
  add_custom_command(
    OUTPUT ${HUESIFT_RC_OBJECT}
    COMMAND ${Python3_EXECUTABLE} ${HUESIFT_RESOURCE_DIR}/make_rc.py
            --manifest ${HUESIFT_RESOURCE_RAW_DIR}/manifest.txt
            --output ${CMAKE_BINARY_DIR}/resources/huesift.rc
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${CMAKE_BINARY_DIR}/resources/huesift.rc
            -o ${HUESIFT_RC_OBJECT}
    DEPENDS ${HUESIFT_RESOURCE_RAW_DIR}/manifest.txt ${HUESIFT_RESOURCE_DIR}/make_rc.py
    COMMENT "Compiling the module's Windows resources"
    VERBATIM)
  set_source_files_properties(${HUESIFT_RC_OBJECT} PROPERTIES
    EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(Huesift PRIVATE ${HUESIFT_RC_OBJECT})
  add_custom_target(huesift_resources DEPENDS ${HUESIFT_RC_OBJECT} ${HUESIFT_RESOURCE_CONTAINER})
else()
  enable_language(ASM)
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
endif()
