# The 32-bit Windows build (make win32): the module Huesift.kqx, our drawing library
# hostdraw.dll, the host library and the test programs, from the same sources as the Linux
# build.  Included by the top-level CMakeLists.txt in place of its own targets when the
# toolchain targets Windows (cmake/mingw-i686.cmake).
set(HUESIFT_WIN32_CMAKE ${CMAKE_SOURCE_DIR}/cmake/win32)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# Everything links the compiler's run-time libraries statically: the module and the programs
# need nothing beyond the system DLLs and hostdraw.dll.
set(HUESIFT_WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
add_link_options(${HUESIFT_WIN32_STATIC_RUNTIME})

# SSE2 arithmetic for float and double, as on x86-64: the x87 unit's extended precision rounds
# the range tables' ramp, the gamma curve and the scalings differently, and the module must
# compute the same tables and pixels on both systems.
add_compile_options(-msse2 -mfpmath=sse)

add_library(host_api INTERFACE)
target_include_directories(host_api INTERFACE ${CMAKE_SOURCE_DIR})

# ---- hostdraw.dll: the drawing library, with the real GDI behind its window ports ------------
file(GLOB HOSTDRAW_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/hostsim/drawing/*.cpp
  ${CMAKE_SOURCE_DIR}/hostsim/drawing/win32/*.cpp)
add_library(hostdraw SHARED ${HOSTDRAW_SOURCES})
set_target_properties(hostdraw PROPERTIES PREFIX "" IMPORT_PREFIX "")
# Window ports get real memory device contexts (hostsim/drawing/win32/) instead of numbers.
target_compile_definitions(hostdraw PRIVATE HOSTDRAW_BUILDING HOSTDRAW_PLATFORM_DEVICE_CONTEXTS)
target_include_directories(hostdraw PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(hostdraw PUBLIC host_api PRIVATE gdi32)

# ---- Huesift.kqx ----------------------------------------------------------------------------
file(GLOB EFFECT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/effect/shell/*.cpp
  ${CMAKE_SOURCE_DIR}/effect/keying/*.cpp
  ${CMAKE_SOURCE_DIR}/effect/color/*.cpp
  ${CMAKE_SOURCE_DIR}/effect/panel/*.cpp)
list(REMOVE_ITEM EFFECT_SOURCES ${CMAKE_SOURCE_DIR}/effect/shell/entry.cpp)

add_library(huesift_effect STATIC ${EFFECT_SOURCES})
target_include_directories(huesift_effect PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/effect)
target_link_libraries(huesift_effect PUBLIC host_api hostdraw gdi32)

include(${HUESIFT_WIN32_CMAKE}/resources.cmake)

# effect/win32/export_main.cpp gives the export "main" the symbol the .def file looks for.
add_library(Huesift MODULE ${CMAKE_SOURCE_DIR}/effect/shell/entry.cpp
                           ${CMAKE_SOURCE_DIR}/effect/win32/export_main.cpp
                           ${HUESIFT_WIN32_CMAKE}/huesift.def ${HUESIFT_WIN32_RC})
set_target_properties(Huesift PROPERTIES PREFIX "" SUFFIX ".kqx")
target_link_libraries(Huesift PRIVATE huesift_effect hostdraw gdi32)
# -fno-exceptions and -fno-rtti, and the host headers as C11 with their i686 layout checked.
include(${CMAKE_SOURCE_DIR}/cmake/module_checks.cmake)

# ---- Running the programs: wine, in a prefix of this build's own ------------------------------
set(HUESIFT_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${HUESIFT_WIN32_CMAKE}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

# Paths handed to the Windows programs: wine's drive Z: is the Linux root.
set(HUESIFT_WIN32_ROOT "Z:")

# ---- The host library ---------------------------------------------------------------------------
# The same sources as on Linux; hostsim/win32/ adds loading with LoadLibraryEx and the Windows
# resource calls, and the code page 932 decoder, in place of dlopen/ELF and iconv.
file(GLOB HOSTSIM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/hostsim/*.cpp
  ${CMAKE_SOURCE_DIR}/hostsim/win32/*.cpp)
add_library(hostsim STATIC ${HOSTSIM_SOURCES})
target_include_directories(hostsim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(hostsim PUBLIC hostdraw host_api)

# ---- Tests --------------------------------------------------------------------------------------
# GoogleTest from Debian's sources, built with this toolchain.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

enable_testing()

# huesift_test(NAME SOURCES... [LIBS libs...]), as tests/CMakeLists.txt defines it for Linux:
# one program, run under wine as one ctest test (a wine start per test case would cost more
# than the tests).  The paths the tests get are wine's (drive Z: is the Linux root).  Tests
# that only make sense on Linux say so in their names ("LinuxOnly") and are left out here;
# Windows-only tests are compiled only for Windows.
function(huesift_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/effect
                             ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    HUESIFT_MODULE_PATH="${HUESIFT_WIN32_ROOT}$<TARGET_FILE:Huesift>"
    HUESIFT_BIN_DIR="${HUESIFT_WIN32_ROOT}${CMAKE_BINARY_DIR}/bin"
    HUESIFT_SOURCE_DIR="${HUESIFT_WIN32_ROOT}${CMAKE_SOURCE_DIR}")
  add_dependencies(${name} Huesift)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=-*LinuxOnly*)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Every test group of the tree, except those that need what has no Windows build here:
#   cli        -- the huesift program and its image files (OpenImageIO).
#   media      -- video through FFmpeg's libraries.
#   resources  -- reads the Linux module's ELF file (its .kqrsrc section and symbols); the
#                 Windows module's resources are checked by tests/win32 instead.
#   shell_unit -- shares that ELF reader (for the eyedropper picture).
set(HUESIFT_WIN32_SKIPPED_TEST_GROUPS cli media resources shell_unit)
file(GLOB test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${test_dirs})
  get_filename_component(group ${dir} NAME)
  if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt
     AND NOT group IN_LIST HUESIFT_WIN32_SKIPPED_TEST_GROUPS)
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/tests/${group})
  endif()
endforeach()
