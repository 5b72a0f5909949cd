# Third-party packages, all from the distribution. Boost is header-only here apart
# from Boost.JSON, which we use through its header-only mode (boost/json/src.hpp in
# one translation unit), so the cross build needs nothing but the headers.
find_package(Threads REQUIRED)

# The oldest Boost we build with; any newer one will do. 1.81 is the newest that
# Debian 12 ships (libboost1.81-dev); Debian 13, Ubuntu 24.04 and Fedora ship newer.
set(CORVELANTER_BOOST_MINIMUM 1.81)

# Stops the configure when the Boost headers whose boost/version.hpp is given are
# missing or older than the minimum. BOOST_VERSION is major * 100000 + minor * 100
# + patch.
function(corvelanter_require_boost_headers version_header)
  if(EXISTS "${version_header}")
    file(STRINGS "${version_header}" define REGEX "^#define BOOST_VERSION [0-9]+")
  endif()
  if(NOT define MATCHES "^#define BOOST_VERSION ([0-9]+)")
    message(FATAL_ERROR "No Boost headers at ${version_header}: "
      "install Boost ${CORVELANTER_BOOST_MINIMUM} or newer (scripts/setup.sh picks the package)")
  endif()
  math(EXPR major "${CMAKE_MATCH_1} / 100000")
  math(EXPR minor "${CMAKE_MATCH_1} / 100 % 1000")
  if("${major}.${minor}" VERSION_LESS CORVELANTER_BOOST_MINIMUM)
    message(FATAL_ERROR "Boost ${major}.${minor} at ${version_header} is older than "
      "${CORVELANTER_BOOST_MINIMUM}, the oldest corvelanter builds with")
  endif()
endfunction()

if(NOT TARGET corvelanter::boost)
  add_library(corvelanter::boost INTERFACE IMPORTED)
  if(CMAKE_CROSSCOMPILING)
    # Debian's Boost CMake files do not work under a cross root path; the
    # toolchain file points CORVELANTER_BOOST_INCLUDE at the headers, whose
    # version we check here instead.
    corvelanter_require_boost_headers(${CORVELANTER_BOOST_INCLUDE}/boost/version.hpp)
    target_include_directories(corvelanter::boost SYSTEM INTERFACE ${CORVELANTER_BOOST_INCLUDE})
  else()
    # Boost's own package file (BoostConfig.cmake, shipped by every distribution's
    # Boost package), not CMake's FindBoost module: it accepts any newer release,
    # and CMake 3.30 and later warn on every configure that uses the module.
    find_package(Boost ${CORVELANTER_BOOST_MINIMUM} REQUIRED CONFIG)
    target_link_libraries(corvelanter::boost INTERFACE Boost::headers)
  endif()
endif()
