# How both builds compile the module and what they check before it is built.  Included by
# effect/CMakeLists.txt once huesift_effect and Huesift exist.

# The module throws nothing and asks no type at run time: no exception may reach the host's
# frames, and neither is needed.
target_compile_options(huesift_effect PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>)
target_compile_options(Huesift PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>)

# The host interface's headers compiled as ISO C11 (host/headers_as_c.c), which in the Windows
# build also checks every record's i686 layout (host/host_layout.h); the module is not built
# without them.
add_library(host_headers_c11 OBJECT ${CMAKE_SOURCE_DIR}/host/headers_as_c.c)
set_target_properties(host_headers_c11 PROPERTIES
  C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(host_headers_c11 PRIVATE -pedantic-errors)
target_link_libraries(host_headers_c11 PRIVATE host_api)
add_dependencies(Huesift host_headers_c11)
