list(APPEND LIBBE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/EntryRef.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/RefRegistry.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StorageUtils.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/Entry.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/Path.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/Node.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/NodeInfo.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StoreRecord.cpp")
