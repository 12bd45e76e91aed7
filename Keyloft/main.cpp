#include <cstdio>

int main(int, char **) {
    std::puts("Keyloft: the engine is built, but the application has no window yet.");
    return 0;
}
