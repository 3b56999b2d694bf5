set(_storage_sources
  "${CMAKE_CURRENT_LIST_DIR}/EntryRef.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/RefRegistry.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StorageUtils.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/Entry.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/Path.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/Node.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/NodeInfo.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StoreRecord.cpp")
# 64-bit inode numbers and sizes from stat() on this 32-bit build.
set_source_files_properties(${_storage_sources} PROPERTIES
  COMPILE_DEFINITIONS _FILE_OFFSET_BITS=64)
list(APPEND LIBBE_SOURCES ${_storage_sources})
