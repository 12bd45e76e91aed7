/*
 * Splits text into user-perceived characters, reads numbers and UUIDs strictly, and checks or
 * trims raw input. The functions keep no state between calls and can be called in any order. The
 * parsers answer std::nullopt for input they reject and give no partial value. parseInteger
 * handles the sign itself and leaves the digits and the overflow check to parseDigits.
 */
#include "Text.h"

#include <limits>

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace Text {

QStringList graphemes(QStringView text) {
    QStringList result;
    if (text.isEmpty())
        return result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    // toNextBoundary() returns -1 once it has passed the end of the text, and that ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            result.append(text.mid(start, end - start).toString());
        start = end;
    }
    return result;
}

qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    qsizetype previous = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > previous)
            ++count;
        previous = end;
    }
    return count;
}

QString lowered(QStringView text) {
    return text.toString().toLower();
}

std::optional<qint64> parseDigits(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before the multiplication, because signed overflow is undefined. With value
        // 922337203685477580, a digit 7 gives a limit of 922337203685477580 and passes, while a
        // digit 8 gives ...579 and is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<qint64> parseInteger(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    const bool negative = text.front() == u'-';
    if (negative || text.front() == u'+')
        text = text.mid(1);
    // A lone sign leaves an empty text here, and "+-5" leaves "-5"; parseDigits refuses both.
    const auto magnitude = parseDigits(text);
    if (!magnitude)
        return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QString uuidText(const QUuid &uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QStringView trimmedBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    // For a text of blanks alone, start has reached end and the view is empty. The view points
    // into the caller's characters, which must outlive it.
    return text.mid(start, end - start);
}

bool isValidUtf8(const QByteArray &bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of being kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: the text must be made for the decoder to see an error.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace Text
