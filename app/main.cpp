// The program's entry: start-up, the event loop and shutdown live in the shell module.
#include "app/ma_main.h"

int main(int argc, char** argv)
{
    return MaMain(argc, argv);
}
