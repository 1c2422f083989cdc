# WASI, the WebAssembly System Interface, as CMake 3.25 does not know it yet: a program is a
# module, named .wasm, that any WASI runtime runs. The toolchain file (wasi-cross.cmake) puts this
# folder on CMake's module path.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
