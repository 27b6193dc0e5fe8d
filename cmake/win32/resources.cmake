# The module's resources as Windows resources, compiled by windres from an .rc file.
set(HUESIFT_WIN32_RC "")
