/* The start-up benchmark's reference: the greeting as a C program prints it, with one printf,
 * and with the exit status telling whether the line was written, as hallo's does. Written in the
 * common ground of C and C++, it is compiled as C++ by hallo's own compiler with hallo's own
 * options, so that what hallo costs beyond it is hallo's source alone. */
#include <stdio.h>

int main(void)
{
    int number = 14;
    printf("Hallo, Welt: %d\n", number);
    return fflush(stdout) != 0 || ferror(stdout) ? 1 : 0;
}
