# Windows programs the wine tests run (cross build for x86_64, see
# cmake/windows): a stand-in for the program in the version folder, and the
# shim's probe.
add_executable(stand_in_program WIN32 "${ROOT}/tests/launcher/windows/stand_in_program.c")
target_link_libraries(stand_in_program PRIVATE kernel32)
target_link_options(stand_in_program PRIVATE -mwindows)
add_executable(shim_probe "${ROOT}/tests/launcher/windows/shim_probe.c")
target_compile_options(shim_probe PRIVATE -Wall -Wextra)
target_link_libraries(shim_probe PRIVATE kernel32 user32 gdi32 msvcrt)
add_executable(start_with_line "${ROOT}/tests/launcher/windows/start_with_line.c")
target_link_libraries(start_with_line PRIVATE kernel32)

# The Windows branches of platform/ under wine: one GoogleTest program per
# module (Debian's GoogleTest source, cross-built here), linked with that
# branch's sources and system libraries alone.
include("${ROOT}/tests/launcher/windows/platform/windows.cmake")
