# The target uninstall: removes every file the last cmake --install laid
# out (MANIFEST, CMake's install_manifest.txt), then the folders that
# install made (RECORD, written by RecordInstallFolders.cmake), deepest
# first, each only when it is empty. Nothing outside the manifest is
# removed, and no folder that was there before the install.
#   cmake -DMANIFEST=FILE -DRECORD=FILE -P Uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: nothing to remove: ${MANIFEST} is missing "
    "(cmake --install writes it)")
endif()

file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    if(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
      message(WARNING "uninstall: ${file} is a folder now; left alone")
      continue()
    endif()
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

set(folders)
if(EXISTS "${RECORD}")
  file(STRINGS "${RECORD}" folders)
  list(POP_FRONT folders)
endif()
# A folder sorts after every folder it lies in.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    # rmdir removes a folder only when it is empty.
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status
      OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      message(STATUS "Removing: ${folder}/")
    else()
      message(STATUS "Keeping: ${folder}/ (not empty)")
    endif()
  endif()
endforeach()

file(REMOVE "${MANIFEST}" "${RECORD}")
