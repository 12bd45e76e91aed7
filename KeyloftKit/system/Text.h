#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

// Text helpers shared by the parsers: hosts, patterns and config lines are handled as
// user-perceived characters (grapheme clusters), and numbers are read strictly.
namespace Text {

// The grapheme clusters of a text, in order.
QStringList graphemes(QStringView text);

// Number of grapheme clusters (what a user counts as characters).
qsizetype graphemeCount(QStringView text);

// Full Unicode lower-casing (special casings that change the length included).
QString lowered(QStringView text);

// A decimal integer with an optional leading "+" or "-" and nothing else: no blanks,
// no other characters, no overflow. QString::toInt would accept surrounding blanks.
std::optional<qint64> parseInteger(QStringView text);

// Only the digits 0 to 9, at least one, fitting a qint64.
std::optional<qint64> parseDigits(QStringView text);

// A UUID in the canonical 8-4-4-4-12 form only, either letter case (QUuid::fromString would
// also take braces).
std::optional<QUuid> parseUuid(QStringView text);

// The canonical upper-case 8-4-4-4-12 form.
QString uuidText(const QUuid &uuid);

// The text without the spaces and tabs at either end; other blanks and line breaks stay, as
// config lines treat only these two as blanks.
QStringView trimmedBlanks(QStringView text);

// Whether the bytes are well-formed UTF-8 (QString::fromUtf8 silently replaces bad sequences).
bool isValidUtf8(const QByteArray &bytes);

} // namespace Text
