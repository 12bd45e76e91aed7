#include "ShellLayout.h"

#include <algorithm>

double ShellLayout::addressPaneMaximum(double splitWidth) {
    return std::max(addressMinimum, std::min(addressMaximum, splitWidth - keysMinimum - handle));
}

double ShellLayout::addressPaneWidth(double splitWidth, double draggedWidth) {
    // The ideal width wherever it fits, growing with a window wider than the default.
    const double wanted = draggedWidth >= 0
                              ? draggedWidth
                              : std::max(addressIdeal, addressIdeal * splitWidth / defaultWindowWidth);
    return std::clamp(wanted, addressMinimum, addressPaneMaximum(splitWidth));
}
