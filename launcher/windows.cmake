# The Windows launcher (cross build for i686, see cmake/windows): a GUI
# program without C run-time whose entry point is LauncherEntry (stdcall,
# hence the decorated name), importing only kernel32 and user32.
add_executable(launcher WIN32
  "${ROOT}/launcher/launcher_win32.c" "${ROOT}/launcher/launcher_core.c" "${ROOT}/launcher/launcher.rc")
target_include_directories(launcher PRIVATE "${ROOT}/launcher" "${ROOT}/ui/assets")
target_compile_definitions(launcher PRIVATE
  LAUNCHER_VERSION_FOLDER="${TALLIMER_APP_VERSION}" LAUNCHER_APP_NAME="${TALLIMER_APP_NAME}")
target_compile_options(launcher PRIVATE $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra ${NO_CRT_C_FLAGS}>)
target_link_options(launcher PRIVATE -nostdlib -mwindows "-Wl,-e,_LauncherEntry@0")
target_link_libraries(launcher PRIVATE kernel32 user32)
set_target_properties(launcher PROPERTIES OUTPUT_NAME "${TALLIMER_APP_NAME}")
