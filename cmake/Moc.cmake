# The test programs' automatic moc runs through moc-own-headers (cmake/moc): moc without Qt's and
# the system's include folders, a fiftieth of its time. The libraries keep the full moc: knowing
# Qt's classes, it registers the types of QObject pointers their signals and slots take.
get_target_property(ZVID_QT_MOC Qt6::moc IMPORTED_LOCATION)
if(NOT ZVID_QT_MOC)
  return()
endif()
set(ZVID_MOC ${CMAKE_BINARY_DIR}/moc-own-headers)
configure_file(${CMAKE_CURRENT_LIST_DIR}/moc/moc-own-headers.in ${ZVID_MOC} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

zvid_targets_in(${CMAKE_SOURCE_DIR}/tests _tests)
foreach(t ${_tests})
  get_target_property(automoc ${t} AUTOMOC)
  if(automoc)
    set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE ${ZVID_MOC})
    # A test's moc output goes into its own source (tst_NAME.moc), so the file automoc compiles
    # beside it is all but empty: loading a precompiled header for it cost a second.
    get_target_property(bdir ${t} BINARY_DIR)
    set_source_files_properties(${bdir}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endforeach()
