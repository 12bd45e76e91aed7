/*
 * Turns typed or pasted text into entries, and each entry into a lower-cased host pattern with an
 * optional port, or a failure to show. `parseMany` cuts the text with `split` and hands each piece
 * to `parse`. That refuses exclusions and CIDR ranges first, then lets `reduce` strip scheme,
 * user, path and port before `HostPattern` validates what is left. Positions inside an entry count
 * user-perceived characters, not UTF-16 units, and ranges are half-open. Nothing is shared between
 * calls.
 */
#include "AddressNormalizer.h"

#include <algorithm>
#include <vector>

#include "Text.h"

using namespace Qt::StringLiterals;

namespace AddressNormalizer {

namespace {
// Constant-initialised, so that no order of static initialisation can see them empty.
constexpr QStringView portOutOfRange = u"Port must be between 1 and 65535.";
constexpr QStringView spacesOrQuotes = u"Spaces and quotes aren't allowed in a host.";
constexpr QStringView hashSign = u"“#” isn't allowed in a host.";
constexpr QStringView nonAscii = u"Use the ASCII (punycode) form of international domain names.";
constexpr QStringView allowedCharacters =
    u"Only letters, digits, “.”, “-”, “_”, “:”, “*” and “?” are allowed.";
} // namespace

QString Failure::errorDescription() const {
    switch (m_kind) {
    case Kind::cidr:
        return u"SSH patterns don't support CIDR. Try "_s + m_payload + u'.';
    case Kind::invalid:
        return m_payload;
    case Kind::empty:
        return u"Enter a host name or pattern."_s;
    case Kind::negation:
        return u"Exclusions (!) are managed automatically. Add the address itself instead."_s;
    case Kind::tooLong:
        return u"Host names can be at most 253 characters."_s;
    }
    // Each `Kind` returns above. Getting here is undefined behaviour, so a new kind needs its own
    // case.
    Q_UNREACHABLE();
}

namespace {

// A text seen as user-perceived characters: the searches for "@", ":", "/" and friends treat a
// punctuation mark that carries a combining mark as a different character, as a user would.
class Characters {
public:
    explicit Characters(QString text) : m_text(std::move(text)) {
        if (isSimpleAscii(m_text)) {
            m_starts.resize(size_t(m_text.size()));
            for (qsizetype i = 0; i < m_text.size(); ++i)
                m_starts[size_t(i)] = i;
        } else {
            qsizetype position = 0;
            for (const QString &grapheme : Text::graphemes(m_text)) {
                m_starts.push_back(position);
                position += grapheme.size();
            }
        }
        // One extra start marks the end of the text, so the last character has an upper bound and
        // `slice` accepts `size()` for either end. An empty text holds just this entry and has
        // size 0.
        m_starts.push_back(m_text.size());
    }

    qsizetype size() const { return qsizetype(m_starts.size()) - 1; }

    // The index must be below `size()`. The view points into `m_text`, so it must not outlive this
    // object.
    QStringView at(qsizetype i) const {
        return QStringView(m_text).sliced(m_starts[size_t(i)], m_starts[size_t(i) + 1] - m_starts[size_t(i)]);
    }

    // An index outside the text gives false rather than an error; callers rely on this to probe
    // one past a bracket or at the end of an entry.
    bool is(qsizetype i, QChar c) const {
        if (i < 0 || i >= size())
            return false;
        const QStringView character = at(i);
        return character.size() == 1 && character.front() == c;
    }

    // Characters from..to-1.
    QString slice(qsizetype from, qsizetype to) const {
        return m_text.sliced(m_starts[size_t(from)], m_starts[size_t(to)] - m_starts[size_t(from)]);
    }

    qsizetype indexOf(QChar c, qsizetype from, qsizetype to) const {
        for (qsizetype i = from; i < to; ++i) {
            if (is(i, c))
                return i;
        }
        return -1;
    }

    qsizetype lastIndexOf(QChar c, qsizetype from, qsizetype to) const {
        for (qsizetype i = to - 1; i >= from; --i) {
            if (is(i, c))
                return i;
        }
        return -1;
    }

    qsizetype count(QChar c, qsizetype from, qsizetype to) const {
        qsizetype n = 0;
        for (qsizetype i = from; i < to; ++i)
            n += is(i, c) ? 1 : 0;
        return n;
    }

private:
    // Each ASCII character is its own grapheme cluster, except CR followed by LF.
    static bool isSimpleAscii(QStringView text) {
        return std::all_of(text.begin(), text.end(),
                           [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
    }

    QString m_text;
    // Where each character begins in `m_text`, in UTF-16 units, ascending, followed by the text's
    // length.
    std::vector<qsizetype> m_starts;
};

// The port is as parsed, with its range still unchecked; `parse` does that before narrowing it to
// int.
struct HostAndPort {
    QString host;
    std::optional<qint64> port;
};

// "[host]:port", "[host]", "host:port" with exactly one colon, or the whole text as the host.
HostAndPort hostAndPort(const Characters &c, qsizetype from, qsizetype to) {
    if (from < to && c.is(from, u'[')) {
        // "[::1]:2222" gives "::1" and 2222. Without a closing bracket the text falls through to
        // the colon rule below.
        const qsizetype close = c.indexOf(u']', from + 1, to);
        if (close >= 0) {
            HostAndPort result{c.slice(from + 1, close), std::nullopt};
            if (close + 2 < to && c.is(close + 1, u':'))
                result.port = Text::parseInteger(c.slice(close + 2, to));
            return result;
        }
    }
    // A bare IPv6 address has at least two colons, so "fe80::1" is not cut and stays whole as the
    // host.
    if (c.count(u':', from, to) == 1) {
        const qsizetype colon = c.indexOf(u':', from, to);
        HostAndPort result{c.slice(from, colon), std::nullopt};
        if (colon + 1 < to)
            result.port = Text::parseInteger(c.slice(colon + 1, to));
        return result;
    }
    return {c.slice(from, to), std::nullopt};
}

qsizetype indexOfSchemeSeparator(const Characters &c) {
    for (qsizetype i = 0; i + 2 < c.size(); ++i) {
        if (c.is(i, u':') && c.is(i + 1, u'/') && c.is(i + 2, u'/'))
            return i;
    }
    return -1;
}

HostAndPort reduce(const Characters &c) {
    qsizetype from = 0;
    qsizetype to = c.size();

    if (const qsizetype scheme = indexOfSchemeSeparator(c); scheme >= 0) {
        from = scheme + 3;
        for (qsizetype i = from; i < to; ++i) {
            if (c.is(i, u'/') || c.is(i, u'?') || c.is(i, u'#')) {
                to = i;
                break;
            }
        }
        if (const qsizetype at = c.lastIndexOf(u'@', from, to); at >= 0)
            from = at + 1;
        return hostAndPort(c, from, to);
    }

    // A "/" before the "@" means the "@" belongs to a path, not to a user name.
    if (const qsizetype at = c.lastIndexOf(u'@', from, to); at >= 0 && c.indexOf(u'/', from, at) < 0)
        from = at + 1;
    if (c.is(from, u'['))
        return hostAndPort(c, from, to);

    // The number of colons decides: none means a host with perhaps a path ("host/dir" gives
    // "host"), one separates a port or an scp path, and more are taken as an IPv6 address.
    switch (c.count(u':', from, to)) {
    case 0:
        if (const qsizetype slash = c.indexOf(u'/', from, to); slash >= 0)
            to = slash;
        return {c.slice(from, to), std::nullopt};
    case 1: {
        // Only digits make a port here, so the scp form "git@host:team/repo" names no port.
        const qsizetype colon = c.indexOf(u':', from, to);
        return {c.slice(from, colon), Text::parseDigits(c.slice(colon + 1, to))};
    }
    default:
        return {c.slice(from, to), std::nullopt};
    }
}

// "10.0.0.0/8" and the like: the wildcard pattern that comes closest, or none when the text
// is not an IPv4 CIDR range.
std::optional<QString> cidrSuggestion(QStringView text) {
    const QList<QStringView> parts = text.split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    const auto prefix = Text::parseInteger(parts[1]);
    if (!prefix || *prefix < 0 || *prefix > 32)
        return std::nullopt;
    // Letters or colons on the left rule out an IPv4 range, so "host/24" goes on to `reduce`,
    // which drops the "/24" as a path.
    if (!std::all_of(parts[0].begin(), parts[0].end(),
                     [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; }))
        return std::nullopt;
    const QList<QStringView> pieces = parts[0].split(u'.', Qt::SkipEmptyParts);
    // "/8" passes the check above, since an empty text has no wrong character, but leaves no
    // number to build on.
    if (pieces.isEmpty())
        return std::nullopt;
    qsizetype kept = *prefix < 8 ? 1 : *prefix == 32 ? 3 : qsizetype(*prefix / 8);
    kept = std::min(kept, pieces.size());
    QString suggestion;
    for (qsizetype i = 0; i < kept; ++i) {
        suggestion += pieces[i];
        suggestion += u'.';
    }
    return suggestion + u'*';
}

// The message for a host that HostPattern refused, the most telling reason first.
QString refusalMessage(QStringView host) {
    const auto has = [host](auto predicate) { return std::any_of(host.begin(), host.end(), predicate); };
    // Tested before the non-ASCII check, so a no-break space is reported as a space.
    if (has([](QChar c) { return c.isSpace() || c == u'"' || c == u'\''; }))
        return spacesOrQuotes.toString();
    if (has([](QChar c) { return c == u'#'; }))
        return hashSign.toString();
    // Surrogates count too: they only occur in characters far above 127.
    if (has([](QChar c) { return c.unicode() > 127; }))
        return nonAscii.toString();
    return allowedCharacters.toString();
}

// The character must not be empty. A comma counts only when it stands alone, while whitespace is
// judged by its first unit, so CR LF, which is one character, separates too.
bool isSeparator(QStringView character) {
    return (character.size() == 1 && character.front() == u',') || character.front().isSpace();
}

} // namespace

QStringList split(QStringView text) {
    // An ASCII separator between two ASCII characters is always a whole character, so the text
    // is first cut there cheaply; only the pieces in between need the grapheme-aware split.
    const auto isAscii = [text](qsizetype i) {
        return i < 0 || i >= text.size() || text[i].unicode() < 0x80;
    };
    QStringList entries;
    qsizetype pieceStart = 0;
    // The extra round at `text.size()` flushes the last piece; the inner loop ends the same way.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() &&
            !(isAscii(i) && isSeparator(text.sliced(i, 1)) && isAscii(i - 1) && isAscii(i + 1)))
            continue;
        const Characters characters(text.sliced(pieceStart, i - pieceStart).toString());
        qsizetype start = 0;
        for (qsizetype j = 0; j <= characters.size(); ++j) {
            if (j < characters.size() && !isSeparator(characters.at(j)))
                continue;
            // Adjacent separators leave nothing between them, so "a, b" yields two entries and no
            // empty one.
            if (j > start)
                entries.append(characters.slice(start, j));
            start = j + 1;
        }
        pieceStart = i + 1;
    }
    return entries;
}

Result parse(QStringView text) {
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Failure::empty();
    const Characters characters(trimmed.toString());
    if (characters.is(0, u'!'))
        return Failure::negation();
    if (auto suggestion = cidrSuggestion(trimmed))
        return Failure::cidr(*std::move(suggestion));

    const HostAndPort reduced = reduce(characters);

    // Split into characters again, because positions in the original text need not fit the
    // lower-cased host.
    const Characters lowered(Text::lowered(reduced.host));
    qsizetype length = lowered.size();
    // Drops the dots that end a fully qualified name, so "example.com." and "example.com" give the
    // same pattern. A lone "." is kept and left to `HostPattern`.
    while (length > 1 && lowered.is(length - 1, u'.'))
        --length;
    // The entry had text but no host, as in "user@" or ":2222".
    if (length == 0)
        return Failure::empty();
    // Measured after the trailing dots are gone, and before `HostPattern` sees the host, so that
    // excess length gets its own message.
    if (length > HostPattern::maximumLength)
        return Failure::tooLong();
    const QString host = lowered.slice(0, length);

    auto pattern = HostPattern::create(host);
    if (!pattern)
        return Failure::invalid(refusalMessage(host));

    // Naming the default port equals naming none, so "host" and "host:22" compare equal.
    if (!reduced.port || *reduced.port == 22)
        return Parsed{*std::move(pattern), std::nullopt};
    // Checked while still 64 bits wide, so the cast below cannot truncate: "host:70000" is
    // refused. A refused host is reported ahead of a bad port.
    if (*reduced.port < 1 || *reduced.port > 65535)
        return Failure::invalid(portOutOfRange.toString());
    return Parsed{*std::move(pattern), int(*reduced.port)};
}

// A refused entry stays in the list beside its input and does not stop the others. Text made only
// of separators gives an empty list, not an `empty` failure.
QList<Entry> parseMany(QStringView text) {
    QList<Entry> entries;
    for (const QString &input : split(text))
        entries.append(Entry{input, parse(input)});
    return entries;
}

} // namespace AddressNormalizer
