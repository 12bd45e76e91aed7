/*
 * Checks HostPattern's matching, overlap, cover and order against one another, with no table of
 * expected answers. The glob result is computed for whatever text comes in, valid pattern or not,
 * and then serves as the reference for the pattern's own two match methods.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "HostPattern.h"
#include "Text.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Laws that hold for every valid pattern.
void checkPattern(const HostPattern &p) {
    check(!p.text().isEmpty() && p.text().size() <= HostPattern::maximumLength);
    check(HostPattern::create(p.text()) == p);
    check(p.matches(p.sampleHost()));
    check(p.overlaps(p));
    check(p.covers(p));
    check(!HostPattern::isMoreSpecific(p, p));
    // A literal or a star takes up at least one character: "a*b" has room for two literals and one
    // star in its three.
    check(p.literalCount() + p.starCount() <= p.text().size());
}

} // namespace

// Input: a pattern, a newline, a host. Both go through the initialiser and the matchers; when
// both are valid patterns, through the overlap, cover and order tests as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString first = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    // Without a newline the whole input is the pattern and the host is empty.
    const QString second = newline < 0 ? QString() : QString::fromUtf8(bytes.mid(newline + 1));

    const bool globbed = HostPattern::globMatch(first, second);
    // This form takes text already lowered and split into graphemes, so the test prepares both
    // sides itself.
    const bool byCharacters = HostPattern::globMatchCharacters(Text::graphemes(Text::lowered(first)),
                                                               Text::graphemes(Text::lowered(second)));
    check(globbed == byCharacters);

    const auto a = HostPattern::create(first);
    const auto b = HostPattern::create(second);
    if (a) {
        checkPattern(*a);
        check(a->matches(second) == globbed);
        check(a->matchesCharacters(Text::graphemes(Text::lowered(second))) == globbed);
    }
    if (a && b) {
        checkPattern(*b);
        const bool overlap = a->overlaps(*b);
        check(overlap == b->overlaps(*a));
        // Checked in one direction only: patterns may also overlap on a host that is neither one's
        // sample.
        if (a->matches(b->sampleHost()) || b->matches(a->sampleHost()))
            check(overlap);
        if (a->covers(*b)) {
            check(overlap);
            check(a->matches(b->sampleHost()));
        }
        const bool ab = HostPattern::isMoreSpecific(*a, *b);
        const bool ba = HostPattern::isMoreSpecific(*b, *a);
        check(!(ab && ba));
        // Only equal patterns may tie; two different ones must rank one way or the other.
        check((!ab && !ba) == (*a == *b));
    }
    return 0;
}
