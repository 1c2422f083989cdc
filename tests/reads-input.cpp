// What hallo must never do: read its arguments, its environment and a file. Built as a WASI
// module, it must fail the imports test (wasi-imports.sh), which so shows that it tells a module
// that reads.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const char *home = std::getenv("HOME");
    std::FILE *file = std::fopen("/etc/hostname", "r");
    const int first = file != nullptr ? std::fgetc(file) : EOF;
    std::printf("%d %s %s %d\n", argc, argv[0], home != nullptr ? home : "", first);
    return 0;
}
