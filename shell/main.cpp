// The program's entry. Start-up, the event loop and shutdown are built in the shell module.
#include <cstdio>

int main()
{
    std::puts("The Brelm");
    return 0;
}
