/*
 * Finds a colour by its name in one constant table, scanned from the top.
 */
#include "ThemeColors.h"

#include <array>

namespace {

// The view doesn't own its characters, so a name has to outlive the table, as a string literal
// does.
struct Entry {
    QStringView name;
    QColor color;
};

// Near-black panels, light grey text and saturated accents.
const std::array<Entry, 16> &table() {
    // Built once, on the first call. The array size has to follow the rows: a spare slot would
    // hold an empty name and an invalid colour.
    static const std::array<Entry, 16> entries{{
        {u"background", QColor(0x05, 0x07, 0x0d)},
        {u"panel", QColor(0x09, 0x0d, 0x16)},
        {u"card", QColor(0x0d, 0x12, 0x1d)},
        {u"field", QColor(0x07, 0x0a, 0x11)},
        {u"textPrimary", QColor(0xe6, 0xed, 0xf7)},
        {u"textSecondary", QColor(0x8b, 0x97, 0xab)},
        {u"textTertiary", QColor(0x56, 0x62, 0x7a)},
        {u"cyan", QColor(0x00, 0xe5, 0xff)},
        {u"magenta", QColor(0xff, 0x2b, 0xd6)},
        {u"amber", QColor(0xff, 0xb0, 0x00)},
        {u"violet", QColor(0x9d, 0x7b, 0xff)},
        {u"mint", QColor(0x38, 0xf5, 0xc8)},
        {u"green", QColor(0x39, 0xff, 0x88)},
        {u"red", QColor(0xff, 0x3d, 0x6e)},
        {u"sky", QColor(0x5a, 0xd1, 0xff)},
        {u"blue", QColor(0x3b, 0x82, 0xf6)},
    }};
    return entries;
}

} // namespace

// The match is exact, case included.
QColor ThemeColors::named(QStringView name) {
    for (const Entry &entry : table())
        if (entry.name == name)
            return entry.color;
    return {};
}
