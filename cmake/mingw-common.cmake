# Shared by both mingw toolchain files; expects KORVA_MINGW_TRIPLE.
# The posix-threads flavour is the one Debian installs as the default alternative;
# either works, since the product makes no use of threads.
find_program(KORVA_MINGW_CXX NAMES ${KORVA_MINGW_TRIPLE}-g++ ${KORVA_MINGW_TRIPLE}-g++-posix
                                   ${KORVA_MINGW_TRIPLE}-g++-win32)
find_program(KORVA_MINGW_CC NAMES ${KORVA_MINGW_TRIPLE}-gcc ${KORVA_MINGW_TRIPLE}-gcc-posix
                                  ${KORVA_MINGW_TRIPLE}-gcc-win32)
find_program(KORVA_MINGW_RC NAMES ${KORVA_MINGW_TRIPLE}-windres)
if(NOT KORVA_MINGW_CXX OR NOT KORVA_MINGW_CC OR NOT KORVA_MINGW_RC)
  message(FATAL_ERROR
    "The ${KORVA_MINGW_TRIPLE} cross compiler was not found (looked for "
    "${KORVA_MINGW_TRIPLE}-g++, -gcc and -windres). On Debian install "
    "g++-mingw-w64-i686 and g++-mingw-w64-x86-64, or run .ci/run once.")
endif()
set(CMAKE_C_COMPILER ${KORVA_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KORVA_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KORVA_MINGW_RC})
set(CMAKE_FIND_ROOT_PATH /usr/${KORVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
