# The fuzz build: the project's i386 toolchain with clang, every library
# instrumented for libFuzzer, ASan and UBSan.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/i386-toolchain.cmake")
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(_mossvane_fuzz "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -gline-tables-only")
string(APPEND CMAKE_C_FLAGS_INIT " ${_mossvane_fuzz}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${_mossvane_fuzz}")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fsanitize=address,undefined")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -fsanitize=address,undefined")
