// version-info: prints the version resource of a Windows executable as Windows itself reads it,
// through version.dll, the way Explorer's Properties and PowerShell's VersionInfo do. One
// NAME=VALUE a line, in UTF-8 with bare line feeds:
//
//   FILEVERSION, PRODUCTVERSION   the fixed part, as a.b.c.d
//   Language                      the language the resource is stored under, as 0407
//   Translation                   language and code page its strings declare, as 0407 04b0
//   then each string of the first translation's table that Explorer shows
//
//   version-info FILE

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <vector>

static void printUtf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> bytes(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    std::fputs(bytes.data(), stdout);
}

static BOOL CALLBACK printLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR)
{
    std::printf("Language=%04x\n", unsigned{language});
    return TRUE;
}

static void printVersion(const char *name, DWORD high, DWORD low)
{
    std::printf("%s=%u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: version-info FILE\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "%s has no version resource (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "cannot read the version resource of %s\n", argv[1]);
        return 1;
    }

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD) {
        std::fprintf(stderr, "the version resource has no valid fixed part\n");
        return 1;
    }
    // Windows finds a resource by type, name and language; a resource stored under other
    // languages as well would be listed once for each.
    const HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr ||
        !EnumResourceLanguagesA(module, RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO),
                                printLanguage, 0)) {
        std::fprintf(stderr, "cannot list the languages of the version resource\n");
        return 1;
    }
    printVersion("FILEVERSION", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printVersion("PRODUCTVERSION", fixed->dwProductVersionMS, fixed->dwProductVersionLS);

    WORD *translation = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&translation), &length) ||
        length < 2 * sizeof(WORD)) {
        std::fprintf(stderr, "the version resource has no translation\n");
        return 1;
    }
    std::printf("Translation=%04x %04x\n", unsigned{translation[0]}, unsigned{translation[1]});

    const wchar_t *names[] = {L"FileDescription", L"FileVersion",      L"InternalName",
                              L"LegalCopyright",  L"OriginalFilename", L"ProductName",
                              L"ProductVersion"};
    for (const wchar_t *name : names) {
        wchar_t query[128];
        swprintf(query, sizeof query / sizeof *query, L"\\StringFileInfo\\%04x%04x\\%ls",
                 translation[0], translation[1], name);
        wchar_t *value = nullptr;
        if (!VerQueryValueW(data.data(), query, reinterpret_cast<void **>(&value), &length)) {
            value = const_cast<wchar_t *>(L"(missing)");
        }
        printUtf8(name);
        std::fputs("=", stdout);
        printUtf8(value);
        std::fputs("\n", stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
