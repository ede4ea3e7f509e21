# The shim (cross build for x86_64, see cmake/windows): a DLL without C
# run-time or resources. `apishim_fallback` is its test build: every module
# name points at one that does not exist, so each export runs its fall-back.
function(tallimer_apishim target)
  add_library(${target} SHARED "${ROOT}/apishim/apishim.c" "${ROOT}/apishim/apishim.def")
  target_compile_options(${target} PRIVATE -Wall -Wextra ${NO_CRT_C_FLAGS})
  target_link_options(${target} PRIVATE -nostdlib "-Wl,-e,ShimEntryPoint")
  target_link_libraries(${target} PRIVATE kernel32 user32 gdi32)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
endfunction()
tallimer_apishim(apishim)
tallimer_apishim(apishim_fallback)
target_compile_definitions(apishim_fallback PRIVATE APISHIM_TEST_MODULE=L\"tallimer_missing.dll\")
