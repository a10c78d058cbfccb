# Cross build of the 64-bit Windows DLL and host programs (preset `windows64`).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMAR_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
