/*
 * Works out what the address pane, its rows, the chips and the rules preview show and decide, and
 * colours that preview. The functions in the namespace keep no state: they take the model's values
 * and return plain results, so a caller must call again after the values change. Field text goes
 * through the public-key check and then AddressNormalizer, and the entries that come back become
 * preview lines, the Add state and the wildcard to hint at. For the preview, previewRuns cuts a
 * line into styled runs, and the highlighter at the end turns those into character formats. The
 * highlighter also keeps line spacing as a block format, which it reapplies whenever the
 * document's contents change.
 */
#include "AddressViews.h"

#include <algorithm>
#include <variant>

#include <QFont>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "AddressNormalizer.h"
#include "AppRecords.h"
#include "HostPattern.h"
#include "KeyParsing.h"

using namespace Qt::StringLiterals;

namespace AddressViews {

namespace {

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

// Line breaks are not trimmed, so text holding only a line break does not count as blank for the
// callers that test this result for emptiness.
QString trimSpacesAndTabs(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isPublicKeyText(const QString &text) {
    return KeyParsing::parsePublicKey(text).has_value();
}

// Gives null for a refused entry. The pointer leads into the entry itself, so it must not outlive
// the list that holds the entry.
const AddressNormalizer::Parsed *parsedOf(const AddressNormalizer::Entry &entry) {
    return std::get_if<AddressNormalizer::Parsed>(&entry.result);
}

} // namespace

QString filterQuery(const QString &filter) {
    return trimSpacesAndTabs(filter).toLower();
}

// A blank filter returns the list untouched. The host test lets a full host name find its
// wildcard: the filter "git.example.com" keeps "*.example.com", whose text does not contain it.
QList<Address> filtered(const QList<Address> &sorted, const QString &filter,
                        const QHash<QString, QString> &keyNamesByID) {
    const QString query = filterQuery(filter);
    if (query.isEmpty())
        return sorted;
    QList<Address> kept;
    for (const Address &address : sorted) {
        if (address.pattern.text().contains(query) || address.pattern.matches(query)) {
            kept.append(address);
            // Going on to the next address here keeps one that also matches by key name from being
            // appended twice.
            continue;
        }
        if (address.keyID) {
            // An id with no known name simply fails to match. The name is lower-cased because the
            // query already is.
            const auto name = keyNamesByID.constFind(*address.keyID);
            if (name != keyNamesByID.cend() && name->toLower().contains(query))
                kept.append(address);
        }
    }
    return kept;
}

// Ctrl is tested first, so Ctrl+Shift toggles. With rows A, B, C, D and the anchor on C,
// Shift+click on A selects A to C and leaves the anchor on C, so a following Shift+click on D
// selects C and D.
Selection clicked(Selection selection, const QUuid &id, Qt::KeyboardModifiers modifiers,
                  const QList<QUuid> &shownIDs) {
    if (modifiers & Qt::ControlModifier) {
        // remove() reports whether the id was there, so one call both tests and takes it out; only
        // an absent id is inserted.
        if (!selection.ids.remove(id))
            selection.ids.insert(id);
        selection.anchor = id;
        return selection;
    }
    if ((modifiers & Qt::ShiftModifier) && selection.anchor) {
        const qsizetype from = shownIDs.indexOf(*selection.anchor);
        const qsizetype to = shownIDs.indexOf(id);
        // The anchor can be missing from the shown rows, for example when the filter hides it. No
        // range can be formed then, and the click falls through to selecting the one row.
        if (from >= 0 && to >= 0) {
            selection.ids.clear();
            for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
                selection.ids.insert(shownIDs.at(i));
            return selection;
        }
    }
    selection.ids = {id};
    selection.anchor = id;
    return selection;
}

AddressDragItem rowDragItem(const QSet<QUuid> &selection, const QUuid &dragged,
                            const QList<Address> &addresses) {
    AddressDragItem item;
    item.source = DragSource::row;
    const QSet<QUuid> ids = selection.contains(dragged) ? selection : QSet<QUuid>{dragged};
    // The ids come out of a hash set in no fixed order, while the patterns below follow the
    // address list. The two lists must not be paired by index.
    item.ids = QList<QUuid>(ids.cbegin(), ids.cend());
    for (const Address &address : addresses)
        if (ids.contains(address.id))
            item.patterns.append(address.pattern.text());
    return item;
}

// The count is taken from the selected ids, not from the shown rows, so selected rows that the
// filter hides are counted too.
QString rowDragTitle(const QSet<QUuid> &selection, const Address &dragged) {
    if (selection.contains(dragged.id) && selection.size() > 1)
        return QString::number(selection.size()) + u" addresses"_s;
    return dragged.pattern.text();
}

AddressDragItem chipDragItem(const Address &address) {
    AddressDragItem item;
    item.ids = {address.id};
    item.patterns = {address.pattern.text()};
    item.source = DragSource::chip;
    return item;
}

DropPlan paneDropPlan(const QList<AddressDragItem> &items) {
    DropPlan plan;
    for (const AddressDragItem &item : items) {
        // Only a chip that names ids leads to an unassign. A row drag has a different source, so
        // without text it adds nothing to the plan, and dropping rows back on their own pane
        // changes nothing.
        if (item.source == DragSource::chip && !item.ids.isEmpty()) {
            plan.unassign.append(QSet<QUuid>(item.ids.cbegin(), item.ids.cend()));
        } else if (item.text) {
            // Dropped text that reads as a public key is left out of the plan, in keeping with the
            // add field, which refuses it as well.
            if (!isPublicKeyText(*item.text))
                plan.add.append(*item.text);
        }
    }
    return plan;
}

QList<EntryLine> entryPreview(const QString &text) {
    if (trimSpacesAndTabs(text).isEmpty())
        return {};
    // This check comes before parseMany so that a key gives one clear message instead of being
    // split into entries with a line for each.
    if (isPublicKeyText(text))
        return {{u"That's a public key, not an address."_s, true}};
    QList<EntryLine> lines;
    for (const AddressNormalizer::Entry &entry : AddressNormalizer::parseMany(text)) {
        if (const auto *parsed = parsedOf(entry)) {
            QString line = u"Will add: "_s + parsed->pattern.text();
            if (parsed->port)
                line += u" (port "_s + QString::number(*parsed->port) + u')';
            lines.append({line, false});
        } else {
            lines.append({entry.input + u": "_s +
                              std::get<AddressNormalizer::Failure>(entry.result).errorDescription(),
                          true});
        }
    }
    return lines;
}

// One parsed entry is enough, so Add can be offered while other entries still show errors.
bool canAdd(const QString &text) {
    if (isPublicKeyText(text))
        return false;
    const QList<AddressNormalizer::Entry> entries = AddressNormalizer::parseMany(text);
    return std::any_of(entries.cbegin(), entries.cend(), [](const auto &entry) { return parsedOf(entry); });
}

// Does no public-key check of its own, unlike canAdd: a key line is split into entries here like
// any other text.
QString refusedInputs(const QString &text) {
    QStringList refused;
    for (const AddressNormalizer::Entry &entry : AddressNormalizer::parseMany(text))
        if (!parsedOf(entry))
            refused.append(entry.input);
    return refused.join(u' ');
}

std::optional<QString> lastWildcard(const QString &text) {
    const QList<AddressNormalizer::Entry> entries = AddressNormalizer::parseMany(text);
    // Walking backwards makes the first hit the last wildcard in the text.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        if (const auto *parsed = parsedOf(*it); parsed && parsed->pattern.text().startsWith(u"*."))
            return parsed->pattern.text();
    return std::nullopt;
}

// Gathers in one pass what entryPreview, canAdd and lastWildcard work out separately, so a long
// text is not parsed three times. The line wording and the Add rule are repeated here, and a
// change to either must be made in both places.
FieldReading readField(const QString &text) {
    FieldReading reading;
    if (isPublicKeyText(text)) {
        // canAdd and lastWildcard keep their defaults, so a public key shows its error line and
        // offers nothing to add.
        reading.lines = entryPreview(text);
        return reading;
    }
    const bool blank = trimSpacesAndTabs(text).isEmpty();
    for (const AddressNormalizer::Entry &entry : AddressNormalizer::parseMany(text)) {
        if (const auto *parsed = parsedOf(entry)) {
            reading.canAdd = true;
            // Each later wildcard overwrites the earlier one: entries *.a.com, b.com and *.c.com
            // leave *.c.com.
            if (parsed->pattern.text().startsWith(u"*."))
                reading.lastWildcard = parsed->pattern.text();
            if (blank)
                continue;
            QString line = u"Will add: "_s + parsed->pattern.text();
            if (parsed->port)
                line += u" (port "_s + QString::number(*parsed->port) + u')';
            reading.lines.append({line, false});
        } else if (!blank) {
            reading.lines.append({entry.input + u": "_s +
                                      std::get<AddressNormalizer::Failure>(entry.result).errorDescription(),
                                  true});
        }
    }
    return reading;
}

// After "*.example.com" was added, the base is "example.com", and the hint says the wildcard does
// not cover it. The hint goes away once an address with exactly that pattern exists or the user
// types something.
std::optional<WildcardHint> wildcardHint(const QString &newText,
                                         const std::optional<QString> &lastAddedWildcard,
                                         const QList<Address> &addresses) {
    if (!trimSpacesAndTabs(newText).isEmpty() || !lastAddedWildcard || !lastAddedWildcard->startsWith(u"*."))
        return std::nullopt;
    // The prefix was checked above, so dropping two characters removes exactly the "*." part.
    const QString base = lastAddedWildcard->mid(2);
    for (const Address &address : addresses)
        if (address.pattern.text() == base)
            return std::nullopt;
    return WildcardHint{*lastAddedWildcard + u" doesn't match "_s + base + u" itself."_s, base};
}

QString rowPattern(const QString &pattern) {
    return pattern == u"*" ? u"* (default)"_s : pattern;
}

QList<Caption> rowCaptions(const Address &address, const QList<Address> &addresses,
                           const QHash<QString, QString> &keyNamesByID,
                           const std::optional<QString> &alsoOffers, const std::optional<QString> &overlap) {
    QList<Caption> captions;
    if (!address.keyID) {
        // An address without its own key may still get one from a broader pattern. The winner is
        // looked up for a sample host of this pattern, and the caption appears only if the
        // winner's key has a known name.
        if (const auto winner = AddressRanking::winner(address.pattern.sampleHost(), addresses)) {
            const auto name = keyNamesByID.constFind(winner->keyID.value_or(QString()));
            if (name != keyNamesByID.cend())
                captions.append(
                    {Caption::Kind::inherited, u"↳ uses "_s + *name + u" via "_s + winner->pattern.text()});
        }
    }
    if (alsoOffers)
        captions.append({Caption::Kind::alsoOffers, *alsoOffers});
    if (overlap)
        captions.append({Caption::Kind::overlap, *overlap});
    if (address.hostName)
        captions.append(
            {Caption::Kind::aliasExample, u"git clone git@"_s + address.pattern.text() + u":org/repo.git"_s});
    return captions;
}

QString chipUnassignName(const QString &pattern) {
    return u"Remove "_s + pattern + u" from this key"_s;
}

// An id that matches no address still makes the menu non-empty, but leaves single unset and
// canUnassign false.
MenuItems menuItems(const QSet<QUuid> &ids, const QList<SSHKey> &keys, const QList<Address> &addresses) {
    MenuItems items;
    if (ids.isEmpty())
        return items;
    items.isEmpty = false;
    for (const SSHKey &key : keys)
        items.assignTo.append({key.name, key.identityPath});
    for (const Address &address : addresses) {
        if (!ids.contains(address.id))
            continue;
        // One address with a key among the ids is enough to offer unassigning for them all.
        if (address.keyID)
            items.canUnassign = true;
        if (ids.size() == 1)
            items.single = address;
    }
    return items;
}

QString copiedBanner(const QString &pattern) {
    return u"Copied "_s + pattern + u'.';
}

// Positions count from the start of the whole line, indentation included. The line "
// IdentityFile ~/.ssh/id" gives the keyword at 4 with length 12 and the path at 17 with length 9.
QList<PreviewRun> previewRuns(QStringView line) {
    const int size = int(line.size());
    int indent = 0;
    while (indent < size && line[indent] == u' ')
        ++indent;
    const QStringView rest = line.mid(indent);
    const qsizetype firstSpace = rest.indexOf(u' ');
    // A line without a space after its indentation has no keyword and value to tell apart, so it
    // becomes one primary run. An empty line gives a run of length 0.
    if (rest.isEmpty() || firstSpace < 0)
        return {{0, size, PreviewStyle::primary}};

    QList<PreviewRun> runs;
    const QStringView keyword = rest.first(firstSpace);
    const bool isHostLine = keyword.compare(u"host", Qt::CaseInsensitive) == 0 ||
                            keyword.compare(u"match", Qt::CaseInsensitive) == 0;
    runs.append({indent, int(firstSpace), isHostLine ? PreviewStyle::hostKeyword : PreviewStyle::keyword});

    // Pieces between single spaces, empty ones included, so runs of spaces keep their width.
    int start = indent + int(firstSpace) + 1;
    // The bound includes size because a trailing space puts start exactly there. That piece is
    // empty and adds no run, and the next step moves start past the end.
    while (start <= size) {
        int end = start;
        while (end < size && line[end] != u' ')
            ++end;
        const QStringView piece = line.mid(start, end - start);
        if (!piece.isEmpty()) {
            PreviewStyle style = PreviewStyle::primary;
            // Negation is tested before the host line, so in "Host *.a.com !b.a.com" the second
            // value gets the negation style while the first stays a host value.
            if (piece.startsWith(u'!'))
                style = PreviewStyle::negation;
            else if (isHostLine)
                style = PreviewStyle::hostValue;
            else if (piece == u"yes" || piece == u"no")
                style = PreviewStyle::flag;
            else if (piece.startsWith(u'~') || piece.startsWith(u'/') || piece.startsWith(u'"'))
                style = PreviewStyle::path;
            runs.append({start, int(piece.size()), style});
        }
        start = end + 1;
    }
    return runs;
}

// Adds one line break whatever the text ends with, so the text passed in should not already carry
// its final one.
QString copiedConfig(const QString &previewText) {
    return previewText + u'\n';
}

} // namespace AddressViews

// --- ConfigPreviewHighlighter ---

ConfigPreviewHighlighter::ConfigPreviewHighlighter(QObject *parent) : QSyntaxHighlighter(parent) {}

void ConfigPreviewHighlighter::setTextDocument(QQuickTextDocument *document) {
    if (m_textDocument == document)
        return;
    // The old document must be released before setDocument, since document() returns the new one
    // afterwards. The null slot drops this object's connections to the signal, the lambda among
    // them, which could not be named here.
    if (QTextDocument *old = QSyntaxHighlighter::document())
        disconnect(old, &QTextDocument::contentsChange, this, nullptr);
    m_textDocument = document;
    setDocument(document ? document->textDocument() : nullptr);
    if (QTextDocument *text = QSyntaxHighlighter::document()) {
        connect(text, &QTextDocument::contentsChange, this,
                [this](int from, int, int added) { spaceLines(from, added); });
        // contentsChange reports only later edits, so text that is already there needs this first
        // pass.
        spaceLines(0, text->characterCount());
    }
    Q_EMIT textDocumentChanged();
}

void ConfigPreviewHighlighter::setPlaceholder(bool placeholder) {
    if (m_placeholder == placeholder)
        return;
    m_placeholder = placeholder;
    // The text itself has not changed, so nothing else would trigger new colours. The flag must be
    // set first because highlightBlock reads it.
    rehighlight();
    Q_EMIT isPlaceholderChanged();
}

void ConfigPreviewHighlighter::setLineSpacing(qreal spacing) {
    if (qFuzzyCompare(m_lineSpacing, spacing))
        return;
    m_lineSpacing = spacing;
    if (QTextDocument *text = QSyntaxHighlighter::document())
        spaceLines(0, text->characterCount());
    Q_EMIT lineSpacingChanged();
}

void ConfigPreviewHighlighter::spaceLines(int from, int length) {
    QTextDocument *text = QSyntaxHighlighter::document();
    if (!text)
        return;
    QTextBlock block = text->findBlock(from);
    // When the range reaches past the end, as it does with characterCount(), this block is invalid
    // and equals none of the visited ones. The loop then stops after the document's final block.
    const QTextBlock last = text->findBlock(from + length);
    QTextCursor cursor(text);
    for (; block.isValid(); block = block.next()) {
        // Setting the format changes the document again, with the same range: a line that
        // already has the spacing is left alone, so that ends it.
        const QTextBlockFormat current = block.blockFormat();
        // The type is compared too, because a fresh block has another height type even when the
        // number agrees. Adding 1 to both sides keeps qFuzzyCompare usable around 0, where its
        // relative tolerance shrinks to nothing.
        if (current.lineHeightType() != QTextBlockFormat::LineDistanceHeight ||
            !qFuzzyCompare(current.lineHeight() + 1, m_lineSpacing + 1)) {
            QTextBlockFormat format = current;
            format.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        if (block == last)
            break;
    }
}

// Lists every style without a default label, so a compiler that checks enum switches can point out
// a newly added one.
QColor ConfigPreviewHighlighter::colour(AddressViews::PreviewStyle style) {
    using AddressViews::PreviewStyle;
    switch (style) {
    case PreviewStyle::keyword:
        return QColor(0x5a, 0xd1, 0xff); // sky
    case PreviewStyle::hostKeyword:
        return QColor(0x00, 0xe5, 0xff); // cyan
    case PreviewStyle::hostValue:
        return QColor(0x38, 0xf5, 0xc8); // mint
    case PreviewStyle::negation: {
        QColor red(0xff, 0x3d, 0x6e);
        red.setAlphaF(0.8f);
        return red;
    }
    case PreviewStyle::flag:
        return QColor(0x39, 0xff, 0x88); // green
    case PreviewStyle::path:
        return QColor(0xff, 0xb0, 0x00); // amber
    case PreviewStyle::placeholder:
        return QColor(86, 98, 122); // tertiary text
    case PreviewStyle::primary:
    case PreviewStyle::plain:
        break;
    }
    return QColor(230, 237, 247); // primary text
}

void ConfigPreviewHighlighter::highlightBlock(const QString &text) {
    using AddressViews::PreviewStyle;
    // The placeholder is a sentence, not a rule, so it skips previewRuns, which would colour its
    // first word as a keyword.
    if (m_placeholder) {
        setFormat(0, int(text.size()), colour(PreviewStyle::placeholder));
        return;
    }
    // Run positions fit setFormat directly, as both count from the start of the block. Indentation
    // and spaces between pieces have no run and keep the default format.
    for (const AddressViews::PreviewRun &run : AddressViews::previewRuns(text)) {
        QTextCharFormat format;
        format.setForeground(colour(run.style));
        if (run.style == PreviewStyle::hostKeyword || run.style == PreviewStyle::flag)
            format.setFontWeight(QFont::Bold);
        else if (run.style == PreviewStyle::hostValue)
            format.setFontWeight(QFont::DemiBold);
        setFormat(run.start, run.length, format);
    }
}
