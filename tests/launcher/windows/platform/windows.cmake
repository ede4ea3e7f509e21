# GoogleTest programs for the Windows branches of platform/, each with the
# sources and system libraries its branch needs and nothing else; statically
# linked, so that wine needs no DLL of the tool chain. The host test
# tests/launcher/test_platform_wine.cpp runs them in the wine prefixes.
set(_gtest_src /usr/src/googletest/googletest)
if(NOT EXISTS "${_gtest_src}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest's source is missing (Debian package googletest)")
endif()
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${_gtest_src}" googletest EXCLUDE_FROM_ALL)

set(_platform_tests "${ROOT}/tests/launcher/windows/platform")
function(tallimer_wine_platform_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(wine_${name} "${_platform_tests}/test_${name}.cpp" "${_platform_tests}/wine_main.cpp" ${T_SOURCES})
  target_include_directories(wine_${name} PRIVATE "${ROOT}")
  target_compile_features(wine_${name} PRIVATE cxx_std_20)
  target_compile_options(wine_${name} PRIVATE -Wall -Wextra)
  target_link_options(wine_${name} PRIVATE -static)
  target_link_libraries(wine_${name} PRIVATE gtest ${T_LIBS} shell32)
endfunction()

tallimer_wine_platform_test(file_ops SOURCES "${ROOT}/platform/file_ops.cpp" LIBS kernel32)
tallimer_wine_platform_test(key_protector
  SOURCES "${ROOT}/platform/key_protector.cpp" "${ROOT}/platform/key_protector_dpapi.cpp"
          "${ROOT}/platform/call_stack.cpp" "${ROOT}/services/local_key_wrap.cpp"
  LIBS crypt32 dbghelp kernel32)
# DWARF 4 in the program: wine's DbgHelp names the frames from it (it reads
# no DWARF 5, and names exports only at their first byte).
tallimer_wine_platform_test(process_info
  SOURCES "${ROOT}/platform/process_info.cpp" "${ROOT}/platform/call_stack.cpp" LIBS dbghelp kernel32)
target_compile_options(wine_process_info PRIVATE -gdwarf-4)
tallimer_wine_platform_test(machine_code SOURCES "${ROOT}/platform/machine_id.cpp" LIBS bcrypt advapi32 kernel32)
tallimer_wine_platform_test(wave_out SOURCES "${ROOT}/platform/wave_out.cpp" LIBS advapi32 kernel32)
tallimer_wine_platform_test(dblclick_capture
  SOURCES "${ROOT}/platform/dblclick_capture.cpp" "${ROOT}/platform/dblclick_capture_win.cpp" LIBS user32 kernel32)
tallimer_wine_platform_test(update_script SOURCES "${ROOT}/platform/update_script_start.cpp" LIBS kernel32)
add_executable(stand_in_robocopy "${_platform_tests}/stand_in_robocopy.cpp")
target_compile_features(stand_in_robocopy PRIVATE cxx_std_20)
target_compile_options(stand_in_robocopy PRIVATE -Wall -Wextra -municode)
target_link_options(stand_in_robocopy PRIVATE -static -municode)
set_target_properties(stand_in_robocopy PROPERTIES OUTPUT_NAME robocopy RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/stand-in-tools")
tallimer_wine_platform_test(speech_script
  SOURCES "${ROOT}/platform/speech_script.cpp" "${ROOT}/platform/file_ops.cpp" LIBS kernel32)
tallimer_wine_platform_test(ffmpeg_log SOURCES "${ROOT}/platform/ffmpeg_library.cpp" LIBS kernel32)
add_library(fake_avutil SHARED "${_platform_tests}/fake_avutil.c")
target_link_options(fake_avutil PRIVATE -static)
set_target_properties(fake_avutil PROPERTIES PREFIX "")
