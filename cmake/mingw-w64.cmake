# Cross build of the Windows DLL and host programs with mingw-w64, shared by
# the 32-bit (mingw-w64-i686.cmake) and 64-bit (mingw-w64-x86_64.cmake)
# toolchain files, which set VELMAR_MINGW_TRIPLET and the processor first.
#
# Only the Windows toolchain's own headers and libraries are searched, and the
# static C libraries built for this target from Debian's source packages
# (libcsv, libmicrohttpd: scripts/build-windows-libraries, run by
# scripts/setup). The header-only dependencies (RapidJSON, Boost, CLI11) come
# from the build machine's Debian packages: they are linked into a small
# include tree of the build directory, so the host's whole /usr/include never
# reaches the cross compiler.
set(CMAKE_SYSTEM_NAME Windows)

# The compilers with the POSIX thread model (winpthread), which gives the C++
# thread library that the host's parallel grouping uses; the win32 model of
# this GCC has none. winpthread is linked statically like the GCC runtime.
set(CMAKE_C_COMPILER ${VELMAR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMAR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMAR_MINGW_TRIPLET}-windres)

set(VELMAR_WINDOWS_LIBRARIES /opt/velmar-windows/${VELMAR_MINGW_TRIPLET} CACHE PATH
    "The C libraries cross-built for this target (scripts/build-windows-libraries)")
if(NOT EXISTS ${VELMAR_WINDOWS_LIBRARIES}/lib/libcsv.a OR NOT EXISTS ${VELMAR_WINDOWS_LIBRARIES}/lib/libmicrohttpd.a)
  message(FATAL_ERROR "${VELMAR_WINDOWS_LIBRARIES} holds no libcsv and libmicrohttpd for ${VELMAR_MINGW_TRIPLET}: "
                      "run ./scripts/setup (it runs scripts/build-windows-libraries)")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VELMAR_MINGW_TRIPLET} ${VELMAR_WINDOWS_LIBRARIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only dependencies, taken from where Debian installs them.
set(VELMAR_HOST_HEADER_ROOT /usr/include CACHE PATH
    "Where the build machine's RapidJSON, Boost and CLI11 headers live")
set(VELMAR_CROSS_HEADERS ${CMAKE_BINARY_DIR}/cross-headers)
foreach(dependency rapidjson boost CLI)
  if(NOT EXISTS ${VELMAR_HOST_HEADER_ROOT}/${dependency})
    message(FATAL_ERROR "${VELMAR_HOST_HEADER_ROOT}/${dependency} is missing: install rapidjson-dev, libboost-dev and libcli11-dev")
  endif()
  if(NOT EXISTS ${VELMAR_CROSS_HEADERS}/${dependency})
    file(MAKE_DIRECTORY ${VELMAR_CROSS_HEADERS})
    file(CREATE_LINK ${VELMAR_HOST_HEADER_ROOT}/${dependency} ${VELMAR_CROSS_HEADERS}/${dependency} SYMBOLIC)
  endif()
endforeach()
set(RAPIDJSON_INCLUDE_DIR ${VELMAR_CROSS_HEADERS} CACHE PATH "RapidJSON headers for the cross build")
set(Boost_INCLUDE_DIR ${VELMAR_CROSS_HEADERS} CACHE PATH "Boost headers for the cross build")
set(CLI11_INCLUDE_DIR ${VELMAR_CROSS_HEADERS} CACHE PATH "CLI11 headers for the cross build")
set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "Use the header tree above, not the host's Boost package files")
set(Boost_NO_SYSTEM_PATHS ON CACHE BOOL "")

# Every program and the DLL carry the GCC runtime, libstdc++ and winpthread
# inside, so they import nothing but Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
