# bench_apishim.exe (cross build for x86_64, see cmake/windows), run by hand
# under wine: `wine build/.../bench_apishim.exe build/.../apishim.dll`.
add_executable(bench_apishim "${ROOT}/bench/windows/bench_apishim.c")
target_compile_options(bench_apishim PRIVATE -O2 -Wall -Wextra)
target_link_libraries(bench_apishim PRIVATE kernel32 msvcrt)
