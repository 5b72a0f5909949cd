# Cross-compiling for 64-bit Windows with Debian's mingw-w64 toolchain.
#
# The posix thread-model compilers are required: the default win32 model lacks
# std::thread and std::mutex in this GCC, which Boost.JSON and our own code need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Libraries and headers come only from the mingw sysroot; programs (code
# generators, the CMake script runner) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost is header-only for us and the headers do not depend on the target, so the
# build machine's copy serves. mingw does not search /usr/include, and adding that
# whole folder would put the Linux C library headers in front of mingw's own;
# instead a folder that holds nothing but a link to the Boost headers goes on the
# include path.
set(CORVELANTER_HOST_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers of the build machine")
get_property(_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _in_try_compile)
  set(_boost_link_dir ${CMAKE_BINARY_DIR}/boost-include)
  if(NOT EXISTS ${_boost_link_dir}/boost/version.hpp)
    if(NOT EXISTS ${CORVELANTER_HOST_BOOST_HEADERS}/version.hpp)
      message(FATAL_ERROR "No Boost headers at ${CORVELANTER_HOST_BOOST_HEADERS} (install Boost 1.81 or newer: scripts/setup.sh windows)")
    endif()
    file(MAKE_DIRECTORY ${_boost_link_dir})
    file(CREATE_LINK ${CORVELANTER_HOST_BOOST_HEADERS} ${_boost_link_dir}/boost SYMBOLIC)
  endif()
  set(CORVELANTER_BOOST_INCLUDE ${_boost_link_dir} CACHE PATH "Folder holding only a link to the Boost headers")
endif()

# Tests and tools run under wine (Debian's wine64); ctest and GoogleTest's test
# discovery put this in front of every .exe they start. WINEPREFIX and WINEDEBUG
# come from the environment (scripts/windows-test.sh sets them).
find_program(CORVELANTER_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CORVELANTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVELANTER_WINE})
endif()
