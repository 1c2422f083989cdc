// hallo: writes the greeting "Hallo, Welt: 14" as one line to standard output.
//
// It takes no options and reads nothing: no arguments, no environment, no
// standard input. The exit status is 0 when the whole line was written, 1 when
// it could not be (standard output closed, or its file system full); nothing is
// ever written to standard error.
//
// Only the C library is used, so the program needs nothing of the C++ runtime
// and starts as fast as a C program does.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static void printGreeting()
{
    const std::int32_t number = 14;
    // The newline is written as '\n' on every platform: standard output is a
    // text stream, so the C runtime turns it into the platform's line ending.
    // PRId32 is the conversion for a signed 32-bit integer: "d" wherever that
    // is an int.
    std::printf("Hallo, Welt: %" PRId32 "\n", number);
}

int main()
{
    // Fully buffered, the line leaves the process in one write, at the flush below. A console's
    // stdout is otherwise unbuffered on Windows, and MinGW's printf hands it the text one
    // character at a time: sixteen writes, which another program writing to the same console can
    // come between. Should the call fail, the line is still written, only in more pieces.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    printGreeting();
    // A redirected stdout is fully buffered, so printf can succeed into the
    // buffer while the write itself fails later. Flushing here lets a failed
    // write (closed stdout, full disk) show up in the exit status; the error
    // indicator also covers a write that failed inside printf.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
