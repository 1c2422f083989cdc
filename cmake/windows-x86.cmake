# Cross-builds hallo.exe, a 32-bit Windows console program, with MinGW-w64 for i686,
# and runs its tests under Wine, in a Wine prefix of its own inside the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# WINEDEBUG=-all keeps Wine's own messages out of the program's stderr. WINEARCH=win32 makes the
# prefix a 32-bit Windows, as the program's home is, rather than a 64-bit one running it in WoW64.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEARCH=win32 WINEPREFIX=${CMAKE_BINARY_DIR}/wine wine)
