#include <cstdio>

#include "Askpass.h"

int main(int argc, char **argv) {
    // Askpass mode is decided before anything else: the tool that starts us gives no display,
    // and the prompt in argv[1] must never be read as options of an application object.
    if (AskpassClient::isRequested())
        AskpassClient::run(argc, argv);

    std::puts("Keyloft: the engine is built, but the application has no window yet.");
    return 0;
}
