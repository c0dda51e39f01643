# Every outside program that the scripts and tests run, with the Debian package that
# provides it and the group of work that needs it. Packages that provide no program we
# run (libraries and headers) list "-". scripts/deps.sh installs and checks from these
# lines; the Wine tests look their programs up here (tests/wine/winehost.py), so a
# program that is not listed stops the test that runs it.
#
# Groups: host (the host build and the simulator), windows (the mingw builds), wine (the
# Windows programs under Wine, both bitnesses), fuzz (the clang fuzzing build).
# A package may name the lowest version that works ("qemu-user>=1:8"): where the release
# itself has an older one, deps.sh takes it from the release's backports suite.
# Programs are names looked up on PATH or absolute paths.
#
# Wine's 32-bit side (wine32:i386) needs a kernel that runs 32-bit code; where it does
# not, the tests run it through qemu-i386 (see tests/wine/winehost.py).
#
# shellcheck disable=SC2034
KORVA_PROGRAMS=$(cat <<'END'
host     cmake                        cmake ctest
host     ninja-build                  ninja
host     ccache                       ccache
host     gcc                          gcc
host     g++                          g++
host     binutils                     addr2line
host     libgtest-dev                 -
host     libgmock-dev                 -
host     libbenchmark-dev             -
host     nlohmann-json3-dev           -
host     libcli11-dev                 -
host     libeigen3-dev                -
host     librsvg2-bin                 rsvg-convert
host     pkg-config                   pkg-config
host     libfreetype-dev              -
host     libfontconfig-dev            -
host     fonts-dejavu-core            -
host     librsvg2-dev                 -
host     libssl-dev                   -
host     parallel                     parallel
windows  g++-mingw-w64-i686           i686-w64-mingw32-g++ i686-w64-mingw32-gcc
windows  binutils-mingw-w64-i686      i686-w64-mingw32-windres i686-w64-mingw32-dlltool
windows  g++-mingw-w64-x86-64         x86_64-w64-mingw32-g++ x86_64-w64-mingw32-gcc
windows  binutils-mingw-w64-x86-64    x86_64-w64-mingw32-windres x86_64-w64-mingw32-dlltool
wine     python3                      python3
wine     util-linux                   unshare
wine     mount                        mount umount
wine     wine64                       /usr/lib/wine/wine64 /usr/lib/wine/wineserver
wine     wine32:i386                  /usr/lib/wine/wine /usr/lib/wine/wineserver32
wine     qemu-user>=1:8               qemu-i386
wine     xvfb                         Xvfb
wine     wixl                         wixl
fuzz     clang                        clang clang++
fuzz     libclang-rt-14-dev           -
END
)
