# Proves that the build takes any Boost from the minimum on and refuses an older
# one, without a second real Boost: each case makes up a Boost package of one
# version (the package file and its version rule, as Boost's own are written) or a
# bare boost/version.hpp, and configures the probe project against it alone.
#   cmake -DCORVELANTER_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#         -P boost_range_test.cmake

# Boost's own version rule (BoostConfigVersion.cmake): this release or any newer.
set(version_rule [=[
set(PACKAGE_VERSION @version@)
if(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
]=])
set(package_file [=[
set(Boost_VERSION @version@)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
endif()
]=])

# Writes a made-up Boost of `version` under `root`, as a package file when `kind`
# is "package", else as boost/version.hpp alone.
function(make_boost root kind version)
  file(REMOVE_RECURSE ${root})
  if(kind STREQUAL "package")
    string(CONFIGURE "${version_rule}" rule @ONLY)
    string(CONFIGURE "${package_file}" config @ONLY)
    file(WRITE ${root}/lib/cmake/Boost-${version}/BoostConfigVersion.cmake "${rule}")
    file(WRITE ${root}/lib/cmake/Boost-${version}/BoostConfig.cmake "${config}")
  else()
    string(REPLACE "." ";" parts ${version})
    list(GET parts 0 major)
    list(GET parts 1 minor)
    list(GET parts 2 patch)
    math(EXPR number "${major} * 100000 + ${minor} * 100 + ${patch}")
    file(WRITE ${root}/include/boost/version.hpp
      "#define BOOST_VERSION ${number}\n#define BOOST_LIB_VERSION \"${major}_${minor}\"\n")
  endif()
endfunction()

# Configures the probe against the made-up Boost alone (no system or user package
# paths, so the machine's real Boost cannot stand in for it); sets `result` and
# `output` in the caller.
function(configure_probe root kind)
  set(build ${root}-build)
  file(REMOVE_RECURSE ${build})
  set(args -S ${CMAKE_CURRENT_LIST_DIR}/boost_probe -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCORVELANTER_SOURCE_DIR=${CORVELANTER_SOURCE_DIR})
  if(kind STREQUAL "package")
    list(APPEND args -DCMAKE_PREFIX_PATH=${root}
      -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF
      -DCMAKE_FIND_USE_CMAKE_ENVIRONMENT_PATH=OFF -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  else()
    list(APPEND args -DPROBE_VERSION_HEADER=${root}/include/boost/version.hpp)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result ${code} PARENT_SCOPE)
  # CMake wraps long messages; one line with single spaces is what cases match.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}${err}")
  set(output "${flat}" PARENT_SCOPE)
endfunction()

# kind, version, whether the configure must succeed, and what its output must say.
set(cases
  "package|1.83.0|pass|probe: Boost 1.83.0"
  "package|1.90.1|pass|probe: Boost 1.90.1"
  "package|1.81.0|pass|probe: Boost 1.81.0"
  "package|1.80.0|fail|requested version \"1.81\""
  "headers|1.83.0|pass|probe: headers accepted"
  "headers|1.81.0|pass|probe: headers accepted"
  "headers|1.80.0|fail|Boost 1.80 at .* is older than 1.81"
)

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 kind)
  list(GET fields 1 version)
  list(GET fields 2 expect)
  list(GET fields 3 says)
  set(root ${WORK_DIR}/${kind}-${version})
  make_boost(${root} ${kind} ${version})
  configure_probe(${root} ${kind})
  set(ok TRUE)
  if(expect STREQUAL "pass" AND NOT result EQUAL 0)
    set(ok FALSE)
  elseif(expect STREQUAL "fail" AND result EQUAL 0)
    set(ok FALSE)
  elseif(NOT output MATCHES "${says}")
    set(ok FALSE)
  endif()
  if(ok)
    message(STATUS "ok: Boost ${version} (${kind}) configures: ${expect}")
  else()
    message(SEND_ERROR "Boost ${version} (${kind}): expected ${expect} saying '${says}', got exit ${result}:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} Boost version cases went wrong")
endif()
