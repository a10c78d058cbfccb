# Cross build of the 32-bit Windows DLL and host programs (preset `windows`).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELMAR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
