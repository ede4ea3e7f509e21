# Cross builds with mingw-w64 when its compilers are there (CI requires
# them): the i686 one and the x86_64 one, each a project of its own in
# cmake/windows. Their outputs go to WINDOWS_I686_DIR and WINDOWS_X86_64_DIR.
include(ExternalProject)
find_program(MINGW_I686_GCC i686-w64-mingw32-gcc)
find_program(MINGW_X86_64_GCC x86_64-w64-mingw32-gcc)
find_program(MINGW_X86_64_GXX x86_64-w64-mingw32-g++-posix)
if(MINGW_I686_GCC AND MINGW_X86_64_GCC AND MINGW_X86_64_GXX)
  set(TALLIMER_WINDOWS_BUILDS ON)
  set(WINDOWS_I686_DIR "${CMAKE_BINARY_DIR}/windows-i686")
  set(WINDOWS_X86_64_DIR "${CMAKE_BINARY_DIR}/windows-x86_64")
  set(_launcher "")
  if(CCACHE_PROGRAM)
    set(_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
  endif()
  foreach(arch i686 x86_64)
    string(TOUPPER "${arch}" ARCH)
    ExternalProject_Add(windows_${arch}
      SOURCE_DIR "${PROJECT_SOURCE_DIR}/cmake/windows"
      BINARY_DIR "${WINDOWS_${ARCH}_DIR}"
      CMAKE_GENERATOR Ninja
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-${arch}.cmake
        -DCMAKE_BUILD_TYPE=Release ${_launcher}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      USES_TERMINAL_BUILD OFF)
  endforeach()
else()
  set(TALLIMER_WINDOWS_BUILDS OFF)
  message(STATUS "mingw-w64 not found: no Windows builds (launcher, shim) and no wine tests")
endif()
