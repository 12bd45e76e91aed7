#include "HostPattern.h"

#include <utility>
#include <vector>

#include "Text.h"

using namespace Qt::StringLiterals;

DecodingError DecodingError::keyNotFound(const QString &key) {
    return DecodingError(Kind::keyNotFound, key, u"No value for key “"_s + key + u"”."_s);
}

DecodingError DecodingError::typeMismatch(const QString &key, const QString &expected) {
    QString message = u"Expected "_s + expected;
    if (!key.isEmpty())
        message += u" for key “"_s + key + u"”"_s;
    return DecodingError(Kind::typeMismatch, key, message + u'.');
}

DecodingError DecodingError::dataCorrupted(const QString &debugDescription) {
    return DecodingError(Kind::dataCorrupted, QString(), debugDescription);
}

namespace {

constexpr QStringView allowedCharacterText = u"abcdefghijklmnopqrstuvwxyz0123456789.-_:*?";

// The scans read characters through views, so that ASCII texts (every valid pattern and most
// hosts) need no list of grapheme strings.
struct AsciiCharacters {
    QStringView text;
    qsizetype size() const { return text.size(); }
    QStringView at(qsizetype i) const { return text.sliced(i, 1); }
};

struct ListedCharacters {
    const QStringList &list;
    qsizetype size() const { return list.size(); }
    QStringView at(qsizetype i) const { return list.at(i); }
};

// Each ASCII character is its own grapheme cluster, except CR followed by LF.
bool isSimpleAscii(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == u'\r')
            return false;
    }
    return true;
}

bool isStar(QStringView c) {
    return c.size() == 1 && c.front() == u'*';
}
bool isQuestion(QStringView c) {
    return c.size() == 1 && c.front() == u'?';
}

// Left-to-right scan that backtracks to the most recent star; `accepts` decides whether a
// non-star pattern character matches one host character.
template<typename P, typename S, typename Accepts>
bool scan(const P &pattern, const S &host, Accepts accepts) {
    qsizetype p = 0;
    qsizetype s = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (s < host.size()) {
        if (p < pattern.size() && isStar(pattern.at(p))) {
            star = p;
            mark = s;
            ++p;
        } else if (p < pattern.size() && accepts(pattern.at(p), host.at(s))) {
            ++p;
            ++s;
        } else if (star >= 0) {
            p = star + 1;
            ++mark;
            s = mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && isStar(pattern.at(p)))
        ++p;
    return p == pattern.size();
}

bool isAsciiCharacter(QStringView c) {
    return c.size() == 1 && c.front().unicode() < 0x80;
}

// Characters are equal when they are canonically equivalent, so that a precomposed "é" and
// "e" followed by a combining accent are the same character, as a user sees them.
bool sameCharacter(QStringView a, QStringView b) {
    if (a == b)
        return true;
    if (isAsciiCharacter(a) && isAsciiCharacter(b))
        return false;
    return a.toString().normalized(QString::NormalizationForm_C) ==
           b.toString().normalized(QString::NormalizationForm_C);
}

bool globAccepts(QStringView patternChar, QStringView hostChar) {
    return isQuestion(patternChar) || sameCharacter(patternChar, hostChar);
}

// Runs `scan` with the host's characters in whichever form suits the text.
template<typename P> bool matchHost(const P &pattern, QStringView loweredHost) {
    if (isSimpleAscii(loweredHost))
        return scan(pattern, AsciiCharacters{loweredHost}, globAccepts);
    const QStringList characters = Text::graphemes(loweredHost);
    return scan(pattern, ListedCharacters{characters}, globAccepts);
}

} // namespace

HostPattern::HostPattern(QString text) : m_text(std::move(text)) {
    for (QChar c : std::as_const(m_text)) {
        if (c == u'*') {
            ++m_starCount;
            m_wildcard = true;
        } else if (c == u'?') {
            m_wildcard = true;
        } else {
            ++m_literalCount;
        }
    }
}

const QSet<QChar> &HostPattern::allowedCharacters() {
    static const QSet<QChar> characters(allowedCharacterText.begin(), allowedCharacterText.end());
    return characters;
}

std::optional<HostPattern> HostPattern::create(QStringView text) {
    QString lowered = Text::lowered(text);
    if (lowered.isEmpty())
        return std::nullopt;
    const QSet<QChar> &allowed = allowedCharacters();
    for (QChar c : std::as_const(lowered)) {
        if (!allowed.contains(c))
            return std::nullopt;
    }
    // Only ASCII is left, so code units count the characters.
    if (lowered.size() > maximumLength)
        return std::nullopt;
    return HostPattern(std::move(lowered));
}

HostPattern HostPattern::decode(const QJsonValue &value) {
    if (!value.isString())
        throw DecodingError::typeMismatch(QString(), u"a string"_s);
    const QString text = value.toString();
    if (auto pattern = create(text))
        return *std::move(pattern);
    throw DecodingError::dataCorrupted(u"Invalid host pattern "_s + text);
}

QString HostPattern::sampleHost() const {
    QString sample = m_text;
    for (QChar &c : sample) {
        if (c == u'*' || c == u'?')
            c = u'x';
    }
    return sample;
}

bool HostPattern::matches(QStringView host) const {
    return matchHost(AsciiCharacters{m_text}, Text::lowered(host));
}

bool HostPattern::globMatch(QStringView pattern, QStringView host) {
    const QString loweredPattern = Text::lowered(pattern);
    if (isSimpleAscii(loweredPattern))
        return matchHost(AsciiCharacters{loweredPattern}, Text::lowered(host));
    const QStringList characters = Text::graphemes(loweredPattern);
    return matchHost(ListedCharacters{characters}, Text::lowered(host));
}

bool HostPattern::globMatchCharacters(const QStringList &pattern, const QStringList &host) {
    return scan(ListedCharacters{pattern}, ListedCharacters{host}, globAccepts);
}

bool HostPattern::matchesCharacters(const QStringList &hostCharacters) const {
    return scan(AsciiCharacters{m_text}, ListedCharacters{hostCharacters}, globAccepts);
}

std::strong_ordering operator<=>(const HostPattern &a, const HostPattern &b) {
    if (a.m_wildcard != b.m_wildcard)
        return a.m_wildcard ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.m_literalCount != b.m_literalCount)
        return b.m_literalCount <=> a.m_literalCount;
    if (a.m_starCount != b.m_starCount)
        return a.m_starCount <=> b.m_starCount;
    return QString::compare(a.m_text, b.m_text, Qt::CaseSensitive) <=> 0;
}

bool HostPattern::isMoreSpecific(const HostPattern &a, const HostPattern &b) {
    return (a <=> b) < 0;
}

bool HostPattern::overlaps(const HostPattern &other) const {
    const QStringView a = m_text;
    const QStringView b = other.m_text;
    // Before the first star of either pattern both read the host's characters at the same
    // positions, and likewise from the end: a clash there rules a common host out cheaply,
    // which settles most pairs of a long list without the search.
    const auto clashes = [](QChar x, QChar y) { return x != y && x != u'?' && y != u'?'; };
    for (qsizetype i = 0; i < a.size() && i < b.size() && a[i] != u'*' && b[i] != u'*'; ++i) {
        if (clashes(a[i], b[i]))
            return false;
    }
    for (qsizetype i = a.size() - 1, j = b.size() - 1; i >= 0 && j >= 0 && a[i] != u'*' && b[j] != u'*';
         --i, --j) {
        if (clashes(a[i], b[j]))
            return false;
    }
    const qsizetype width = b.size() + 1;
    // Each pair of positions is explored once, which bounds the search by the product of the
    // two lengths.
    std::vector<bool> visited(size_t((a.size() + 1) * width), false);
    std::vector<std::pair<qsizetype, qsizetype>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (i == a.size() && j == b.size())
            return true;
        const auto index = size_t(i * width + j);
        if (visited[index])
            continue;
        visited[index] = true;

        const bool hasA = i < a.size();
        const bool hasB = j < b.size();
        const bool starA = hasA && a[i] == u'*';
        const bool starB = hasB && b[j] == u'*';
        if (starA)
            stack.emplace_back(i + 1, j);
        if (starB)
            stack.emplace_back(i, j + 1);
        if (hasA && hasB && !(starA && starB)) {
            const bool wildA = starA || a[i] == u'?';
            const bool wildB = starB || b[j] == u'?';
            if (wildA || wildB || a[i] == b[j])
                stack.emplace_back(starA ? i : i + 1, starB ? j : j + 1);
        }
    }
    return false;
}

bool HostPattern::covers(const HostPattern &other) const {
    // A "?" stands for one host character, never for a run, so it cannot stand in for the
    // other pattern's "*"; a literal only ever matches itself.
    const auto accepts = [](QStringView patternChar, QStringView otherChar) {
        return isQuestion(patternChar) ? !isStar(otherChar) : patternChar == otherChar;
    };
    return scan(AsciiCharacters{m_text}, AsciiCharacters{other.m_text}, accepts);
}
