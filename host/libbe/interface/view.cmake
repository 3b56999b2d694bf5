list(APPEND LIBBE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/DrawingEngine.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/InterfaceDefs.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/PaletteMap.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/View.cpp")
