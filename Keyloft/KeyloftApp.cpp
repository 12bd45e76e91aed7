#include "KeyloftApp.h"

#include <cstdio>

namespace KeyloftApp {
int run(int, char **) {
    std::puts("Keyloft: the engine is built, but the application has no window yet.");
    return 0;
}
} // namespace KeyloftApp
