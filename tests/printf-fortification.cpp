// Compiled as hallo is, with the build's flags and hallo's options: its one symbol says whether
// they fortify printf, which glibc does from level 2 on, in C++ only with the compiler's
// __builtin_va_arg_pack (g++ has it, clang++ has not). The hardening test reads it.
#include <cstdio>

#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL >= 2 && defined(__va_arg_pack)
extern "C" const int hallo_printf_fortified = 1;
#else
extern "C" const int hallo_printf_plain = 1;
#endif
