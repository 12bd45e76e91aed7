#pragma once

#include <map>

#include <QHash>
#include <QList>
#include <QString>

#include "HostPattern.h"

// Plain names (patterns without wildcards), each with the positions it stands at in a list,
// indexed so that the names a wildcard pattern can match are found without trying every
// name: a match starts with the pattern's text before its first wildcard and ends with its
// text after the last, so only the names in the narrower of those two sorted ranges are
// tried. A pattern such as "*" still visits every name, each of which it matches.
class PatternIndex {
public:
    void add(const HostPattern &name, qsizetype position);

    // The positions of names that overlap the pattern (a name overlaps a plain pattern only
    // when it is that pattern), in ascending order.
    QList<qsizetype> overlapping(const HostPattern &pattern) const;

private:
    QHash<QString, QList<qsizetype>> m_exact;
    // The names, and the names read backwards, in code-unit order.
    std::map<QString, HostPattern> m_forward;
    std::map<QString, HostPattern> m_backward;
};
