# Where `cmake --install` and the packages put each part, relative to the
# install prefix. Every install rule and the host's search for its plug-in and
# demo data use these, so the layout is written once.
#
# Linux: the usual prefix layout. Architecture-dependent files go to the
# platform's multiarch directory where it has one (lib/x86_64-linux-gnu on
# Debian), else lib. The plug-in is a private library of the package
# (<libdir>/velmar), not one for the dynamic linker's search path.
# Windows: one flat folder, as Windows hosts expect: the DLL beside velmar.exe,
# the demo data in data\demo.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VELMAR_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VELMAR_INSTALL_LIBDIR lib)
endif()
if(WIN32)
  set(VELMAR_INSTALL_BINDIR .)
  set(VELMAR_INSTALL_PLUGINDIR .)
  set(VELMAR_INSTALL_DEMODIR data/demo)
  set(VELMAR_INSTALL_EXAMPLESDIR examples)
  set(VELMAR_INSTALL_DOCDIR .)
else()
  set(VELMAR_INSTALL_BINDIR bin)
  set(VELMAR_INSTALL_PLUGINDIR ${VELMAR_INSTALL_LIBDIR}/velmar)
  set(VELMAR_INSTALL_DEMODIR share/velmar/demo)
  set(VELMAR_INSTALL_EXAMPLESDIR share/velmar/examples)
  set(VELMAR_INSTALL_DOCDIR share/doc/velmar)
endif()
set(VELMAR_INSTALL_INCLUDEDIR include)
set(VELMAR_INSTALL_CMAKEDIR ${VELMAR_INSTALL_LIBDIR}/cmake/Velmar)
set(VELMAR_INSTALL_PKGCONFIGDIR ${VELMAR_INSTALL_LIBDIR}/pkgconfig)
set(VELMAR_INSTALL_MANDIR share/man)
# Where Debian's python3 finds packages under the /usr prefix.
set(VELMAR_INSTALL_PYTHONDIR lib/python3/dist-packages)

# The plug-in and the demo data as the installed host finds them: relative to
# its own directory, with a trailing slash ("" when they share it).
function(velmar_path_from_bindir variable destination)
  file(RELATIVE_PATH relative /prefix/${VELMAR_INSTALL_BINDIR} /prefix/${destination})
  if(relative)
    string(APPEND relative /)
  endif()
  set(${variable} ${relative} PARENT_SCOPE)
endfunction()
velmar_path_from_bindir(VELMAR_PLUGINDIR_FROM_BINDIR ${VELMAR_INSTALL_PLUGINDIR})
velmar_path_from_bindir(VELMAR_DEMODIR_FROM_BINDIR ${VELMAR_INSTALL_DEMODIR})
