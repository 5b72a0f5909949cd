# Third-party packages, all from Debian. Boost is header-only here apart from
# Boost.JSON, which we use through its header-only mode (boost/json/src.hpp in one
# translation unit), so the cross build needs nothing but the headers.
find_package(Threads REQUIRED)

if(NOT TARGET corvelanter::boost)
  add_library(corvelanter::boost INTERFACE IMPORTED)
  if(CMAKE_CROSSCOMPILING)
    # Debian's Boost CMake files do not work under a cross root path; the
    # toolchain file points CORVELANTER_BOOST_INCLUDE at the headers.
    target_include_directories(corvelanter::boost SYSTEM INTERFACE ${CORVELANTER_BOOST_INCLUDE})
  else()
    find_package(Boost 1.81 EXACT REQUIRED)
    target_link_libraries(corvelanter::boost INTERFACE Boost::headers)
  endif()
endif()
