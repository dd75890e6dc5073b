# ZVID_PCH: one precompiled header of the Qt headers for every C++ target, and one more at -O0 for
# the test programs. Executables take the libraries' header: Qt makes them position independent
# code (-fPIC after CMake's -fPIE), as the libraries are. Parsing Qt's headers is most of a compile
# here; the sanitizer build (scripts/sanitize-test) turns this on to fit its time. The ordinary
# build keeps it off, so that a missing include or link there still fails.
option(ZVID_PCH "Precompile the Qt headers once for all targets" OFF)
if(NOT ZVID_PCH)
  include(${CMAKE_CURRENT_LIST_DIR}/TestPch.cmake)
  return()
endif()

# Only Qt Core's definitions go into the header: another module's QT_*_LIB there would reach every
# target (QTEST_MAIN would want a QApplication in a test without widgets). The other modules'
# headers are found by their folders alone; Qt Test's headers depend on those definitions, so each
# test parses them itself.
set(_pch_headers <QtCore> <QtGui> <QtWidgets> <QtSql>)
add_library(zvid_pch_lib OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp)
# The test programs are compiled without optimisation (tests/CMakeLists.txt): their header too.
add_executable(zvid_pch_test ${CMAKE_SOURCE_DIR}/cmake/pch/main.cpp)
target_compile_options(zvid_pch_test PRIVATE -O0)
foreach(_pch zvid_pch_lib zvid_pch_test)
  target_link_libraries(${_pch} PRIVATE Qt6::Core)
  foreach(_module Gui Widgets Sql)
    target_include_directories(${_pch} PRIVATE $<TARGET_PROPERTY:Qt6::${_module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(${_pch} PRIVATE ${_pch_headers})
  set_target_properties(${_pch} PROPERTIES AUTOMOC OFF)
endforeach()

zvid_targets_in(${CMAKE_SOURCE_DIR} _all)
foreach(t ${_all})
  get_target_property(type ${t} TYPE)
  get_target_property(defs ${t} COMPILE_DEFINITIONS)
  get_target_property(opts ${t} COMPILE_OPTIONS)
  get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
  get_target_property(sources ${t} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # Targets that need the Qt headers seen differently: without Qt's keywords, or as fuzz targets
  # (a different code model for the whole unit), with hidden symbols, and C-only targets.
  if(NOT sources OR visibility OR t MATCHES "^zvid_pch_" OR "${defs}" MATCHES "QT_NO_KEYWORDS" OR "${opts}" MATCHES "fsanitize=fuzzer")
    continue()
  endif()
  if("-O0" IN_LIST opts)
    if(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${t} REUSE_FROM zvid_pch_test)
    endif()
  elseif(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    target_precompile_headers(${t} REUSE_FROM zvid_pch_lib)
  endif()
endforeach()
