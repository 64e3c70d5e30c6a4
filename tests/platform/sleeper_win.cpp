// Waits (30 s by default, or argv[1] seconds) and exits; the process tests end it early.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}
