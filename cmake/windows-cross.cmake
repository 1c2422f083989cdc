# Cross-builds hallo.exe, a Windows console program, with MinGW-w64, and runs its tests under
# Wine, in a Wine prefix of its own inside the build tree. The target is named by the compiler's
# triplet in HALLO_TARGET_TRIPLET: i686-w64-mingw32 (32-bit) or x86_64-w64-mingw32 (64-bit).
if(NOT HALLO_TARGET_TRIPLET MATCHES "^(i686|x86_64)-w64-mingw32$")
  message(FATAL_ERROR "HALLO_TARGET_TRIPLET must be i686-w64-mingw32 or x86_64-w64-mingw32")
endif()
# Try-compile projects read this file too, and see only the variables handed on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALLO_TARGET_TRIPLET)

set(CMAKE_SYSTEM_NAME Windows)
if(HALLO_TARGET_TRIPLET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(wine_architecture win32)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(wine_architecture win64)
endif()

set(CMAKE_CXX_COMPILER ${HALLO_TARGET_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${HALLO_TARGET_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALLO_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests run under Wine, in a prefix of its own inside the build tree, which wine.sh copies from a
# template it lays out once.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine.sh ${wine_architecture}
                                  ${CMAKE_BINARY_DIR}/wine)
