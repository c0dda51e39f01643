# The compiler cache. Every build of every clone on this machine shares one cache outside
# the clone (KORVA_CCACHE_DIR, else ~/.cache/korva-ccache), so that a clone made afresh in
# another folder, as CI makes one for every run, compiles little. A clone elsewhere hits
# because nothing that a compile hashes names the clone's folder: ccache rewrites the
# paths under the source tree on the command line relative to the build folder
# (CCACHE_BASEDIR; __FILE__ follows), does not hash the build folder (CCACHE_NOHASHDIR;
# the debug information then names the folder of the clone that compiled first), and a
# compile definition that holds an absolute path is kept out of the sources' command lines
# (tests/CMakeLists.txt). Without ccache on PATH (scripts/deps.sh installs it) the builds
# compile as before; -DKORVA_CCACHE=OFF turns it off.
option(KORVA_CCACHE "Compile through ccache when it is installed" ON)
find_program(KORVA_CCACHE_PROGRAM ccache)
if(DEFINED ENV{KORVA_CCACHE_DIR})
  set(KORVA_CCACHE_DIR "$ENV{KORVA_CCACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(KORVA_CCACHE_DIR "$ENV{XDG_CACHE_HOME}/korva-ccache")
elseif(DEFINED ENV{HOME})
  set(KORVA_CCACHE_DIR "$ENV{HOME}/.cache/korva-ccache")
endif()
# What the test command's builds leave there, compressed: about 0.1 GB
# (docs/testing.md); ccache drops the oldest beyond this.
set(KORVA_CCACHE_SIZE 1G)
if(KORVA_CCACHE AND KORVA_CCACHE_PROGRAM AND KORVA_CCACHE_DIR AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(korva_launcher ${CMAKE_COMMAND} -E env CCACHE_DIR=${KORVA_CCACHE_DIR}
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_MAXSIZE=${KORVA_CCACHE_SIZE} ${KORVA_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${korva_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${korva_launcher})
endif()
