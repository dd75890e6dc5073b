# ZVID_TEST_PCH (gcc, the build without ZVID_PCH): Qt Core's headers precompiled once for the test
# programs, which are compiled at -O0 and so spend much of their time parsing. The libraries, the
# station, the tools and the benchmarks stay parsed file by file, so a missing include in them
# still fails here. gcc takes the header in any test whatever other Qt modules it uses, as those
# modules' macros do not appear in Qt Core; Qt Gui, Widgets and Test depend on them, so each test
# still parses those itself (a header with Gui and Widgets cost more to make than it saved).
option(ZVID_TEST_PCH "Precompile Qt Core's headers for the test programs (gcc)" ON)
if(NOT ZVID_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()

add_executable(zvid_pch_test_core ${CMAKE_SOURCE_DIR}/cmake/pch/main.cpp)
target_link_libraries(zvid_pch_test_core PRIVATE Qt6::Core)
target_precompile_headers(zvid_pch_test_core PRIVATE <QtCore>)
target_compile_options(zvid_pch_test_core PRIVATE -O0)
set_target_properties(zvid_pch_test_core PROPERTIES AUTOMOC OFF EXCLUDE_FROM_ALL TRUE)

zvid_targets_in(${CMAKE_SOURCE_DIR}/tests _tests)
foreach(t ${_tests})
  get_target_property(type ${t} TYPE)
  get_target_property(opts ${t} COMPILE_OPTIONS)
  get_target_property(defs ${t} COMPILE_DEFINITIONS)
  get_target_property(sources ${t} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # Programs without Qt's keywords see Qt Core differently: they parse it themselves.
  if(type STREQUAL "EXECUTABLE" AND sources AND "-O0" IN_LIST opts AND NOT "${defs}" MATCHES "QT_NO_KEYWORDS")
    target_precompile_headers(${t} REUSE_FROM zvid_pch_test_core)
  endif()
endforeach()
