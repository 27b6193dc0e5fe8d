# OpenImageIO for the program, its library, the benchmarks and the tests.
find_package(OpenImageIO CONFIG REQUIRED)
# Debian's package names an include folder of an optional dependency that may not be
# installed; keep only the folders that exist.
foreach(_oiio_target OpenImageIO::OpenImageIO OpenImageIO::OpenImageIO_Util)
  if(TARGET ${_oiio_target})
    get_target_property(_oiio_dirs ${_oiio_target} INTERFACE_INCLUDE_DIRECTORIES)
    set(_oiio_kept)
    foreach(_dir IN LISTS _oiio_dirs)
      if(EXISTS "${_dir}")
        list(APPEND _oiio_kept "${_dir}")
      endif()
    endforeach()
    set_target_properties(${_oiio_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_oiio_kept}")
  endif()
endforeach()
