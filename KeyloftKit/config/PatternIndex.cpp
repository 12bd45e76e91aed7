/*
 * Files each plain name by its text in a hash, and by its text and its reversed text in two
 * ordered maps, so a wildcard lookup becomes a prefix search from either end. A lookup takes
 * candidate names from one ordered map, then reads their positions from the hash. Both ordered
 * maps must hold the same names, since only one of them is scanned for results.
 */
#include "PatternIndex.h"

#include <algorithm>

namespace {

QString reversed(QStringView text) {
    // Valid patterns are ASCII, so code units are characters.
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[text.size() - 1 - i] = text[i];
    return out;
}

bool isWildcardCharacter(QChar c) {
    return c == u'*' || c == u'?';
}

} // namespace

void PatternIndex::add(const HostPattern &name, qsizetype position) {
    auto found = m_exact.find(name.text());
    if (found == m_exact.end()) {
        m_exact.insert(name.text(), {position});
        m_forward.emplace(name.text(), name);
        m_backward.emplace(reversed(name.text()), name);
    } else {
        // The ordered maps already hold this name, and a single entry there keeps a scan from
        // reporting its positions twice.
        found->append(position);
    }
}

QList<qsizetype> PatternIndex::overlapping(const HostPattern &pattern) const {
    if (!pattern.isWildcard())
        return m_exact.value(pattern.text());

    const QString &text = pattern.text();
    qsizetype head = 0;
    while (head < text.size() && !isWildcardCharacter(text[head]))
        ++head;
    qsizetype tail = 0;
    while (tail < text.size() && !isWildcardCharacter(text[text.size() - 1 - tail]))
        ++tail;
    const QString prefix = text.left(head);
    // For "web*.example.com" the prefix is "web" and the reversed suffix "moc.elpmaxe."; for "*"
    // both are empty and match every name.
    const QString suffix = reversed(QStringView(text).right(tail));

    // Both ranges are walked in step until the shorter one ends: the cost is twice the smaller.
    auto forward = m_forward.lower_bound(prefix);
    auto backward = m_backward.lower_bound(suffix);
    const auto inForward = [&](auto it) { return it != m_forward.end() && it->first.startsWith(prefix); };
    const auto inBackward = [&](auto it) { return it != m_backward.end() && it->first.startsWith(suffix); };
    const auto forwardStart = forward;
    const auto backwardStart = backward;
    while (inForward(forward) && inBackward(backward)) {
        ++forward;
        ++backward;
    }
    // On a tie the forward range is used.
    const bool useForward = !inForward(forward);

    QList<qsizetype> positions;
    // Fitting one end is not enough: "ab" starts with the "a" of "a?b" but is too short to match.
    const auto tryName = [&](const HostPattern &name) {
        if (pattern.overlaps(name))
            positions.append(m_exact.value(name.text()));
    };
    if (useForward) {
        for (auto it = forwardStart; inForward(it); ++it)
            tryName(it->second);
    } else {
        for (auto it = backwardStart; inBackward(it); ++it)
            tryName(it->second);
    }
    // The scan yields names in text order, so their positions arrive mixed.
    std::sort(positions.begin(), positions.end());
    return positions;
}
