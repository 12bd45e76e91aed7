/*
 * Sizes the address pane within a split, from a dragged width or, when that is negative, a share
 * of the split's width.
 */
#include "ShellLayout.h"

#include <algorithm>

double ShellLayout::addressPaneMaximum(double splitWidth) {
    // The outer max keeps the upper bound from falling below addressMinimum in a narrow split, as
    // std::clamp requires.
    return std::max(addressMinimum, std::min(addressMaximum, splitWidth - keysMinimum - handle));
}

double ShellLayout::addressPaneWidth(double splitWidth, double draggedWidth) {
    const double wanted = draggedWidth >= 0 ? draggedWidth : addressIdeal * splitWidth / defaultWindowWidth;
    return std::clamp(wanted, addressMinimum, addressPaneMaximum(splitWidth));
}
