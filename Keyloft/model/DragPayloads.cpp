/*
 * Turns drags of addresses and public keys into mime data and turns dropped addresses back into
 * items. An address drag carries the item twice, as the application's own JSON and as plain text.
 * Reading tries the JSON first and falls back to the text, in the same order for QMimeData and for
 * the map a QML drop hands over. A public key only goes out: its line, plus a file URL when a copy
 * of the file could be made. Those copies share one temporary folder, created by the first drag
 * that needs it.
 */
#include "DragPayloads.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include "KeyOperations.h"
#include "KeyStore.h"
#include "SSHEnvironment.h"
#include "Text.h"

namespace {

const QString plainTextType = QStringLiteral("text/plain");

QString sourceText(DragSource source) {
    return source == DragSource::chip ? QStringLiteral("chip") : QStringLiteral("row");
}

} // namespace

QString AddressDragItem::mimeType() {
    return SSHEnvironment::bundleIdentifier + QStringLiteral(".address");
}

QByteArray AddressDragItem::encode() const {
    // QJsonObject sorts its keys, and the form fixes their order, so the object is written by hand.
    QJsonArray idTexts;
    for (const QUuid &id : ids)
        idTexts.append(Text::uuidText(id));
    // A lone string is wrapped in an array so that Qt does the quoting and escaping, then the
    // brackets are cut off: ["row"] loses its last byte and then its first, leaving "row" with its
    // quotes.
    const auto fragment = [](const QJsonValue &value) {
        return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    };
    QByteArray json = "{\"ids\":" + QJsonDocument(idTexts).toJson(QJsonDocument::Compact) + ",\"patterns\":" +
                      QJsonDocument(QJsonArray::fromStringList(patterns)).toJson(QJsonDocument::Compact) +
                      ",\"source\":" + fragment(sourceText(source));
    // Tests whether a text is set, not whether it has content: an empty text is still written, and
    // decode gives it back as set.
    if (text)
        json += ",\"text\":" + fragment(*text);
    return json + '}';
}

std::optional<AddressDragItem> AddressDragItem::decode(const QByteArray &json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing key yields an undefined value, which fails the type tests below just as a wrongly
    // typed one does.
    const QJsonValue idsValue = object.value(u"ids");
    const QJsonValue patternsValue = object.value(u"patterns");
    const QJsonValue sourceValue = object.value(u"source");
    if (!idsValue.isArray() || !patternsValue.isArray() || !sourceValue.isString())
        return std::nullopt;

    AddressDragItem item;
    for (const QJsonValue &value : idsValue.toArray()) {
        // An element that isn't a string becomes an empty optional, so the one test below rejects
        // it together with malformed UUIDs. A single bad id rejects the whole item instead of
        // shortening the list.
        const auto id = value.isString() ? Text::parseUuid(value.toString()) : std::nullopt;
        if (!id)
            return std::nullopt;
        item.ids.append(*id);
    }
    for (const QJsonValue &value : patternsValue.toArray()) {
        if (!value.isString())
            return std::nullopt;
        item.patterns.append(value.toString());
    }
    const QString source = sourceValue.toString();
    if (source == u"row")
        item.source = DragSource::row;
    else if (source == u"chip")
        item.source = DragSource::chip;
    else
        return std::nullopt;
    // A JSON null counts as no text, the same as an absent key; a number, array or object rejects
    // the item.
    if (object.contains(u"text")) {
        const QJsonValue textValue = object.value(u"text");
        if (textValue.isString())
            item.text = textValue.toString();
        else if (!textValue.isNull())
            return std::nullopt;
    }
    return item;
}

QString AddressDragItem::plainText() const {
    return patterns.join(u'\n');
}

AddressDragItem AddressDragItem::fromText(const QString &text) {
    AddressDragItem item;
    item.text = text;
    return item;
}

QMimeData *AddressDragItem::toMimeData() const {
    auto data = std::make_unique<QMimeData>();
    data->setData(mimeType(), encode());
    data->setText(plainText());
    return data.release();
}

std::optional<AddressDragItem> AddressDragItem::fromMimeData(const QMimeData &data) {
    // A payload that is present but doesn't decode is no dead end: with the source "grid" and the
    // plain text "a", the result is an outside item holding "a" and no ids.
    if (data.hasFormat(mimeType())) {
        if (auto item = decode(data.data(mimeType())))
            return item;
    }
    if (data.hasText())
        return fromText(data.text());
    return std::nullopt;
}

bool AddressDragItem::carriesItem(const QStringList &formats) {
    // Looks at format names alone and compares them exactly, so it can be asked before any data is
    // read; a name with a parameter after "text/plain" doesn't count.
    return formats.contains(mimeType()) || formats.contains(plainTextType);
}

std::optional<AddressDragItem> AddressDragItem::fromDropData(const QVariantMap &formatsToText) {
    const auto own = formatsToText.constFind(mimeType());
    if (own != formatsToText.cend()) {
        // The map holds text, so the JSON is turned back into the UTF-8 bytes that decode expects.
        if (auto item = decode(own->toString().toUtf8()))
            return item;
    }
    const auto text = formatsToText.constFind(plainTextType);
    if (text != formatsToText.cend())
        return fromText(text->toString());
    return std::nullopt;
}

namespace {

// Copies of dragged ".pub" files: receivers read them after the drop has ended, so the folder
// stays until the application quits. QTemporaryDir makes it 0700 and removes it at exit; the
// pid in its name lets the next start remove it after a kill.
QString copyForDrag(const QString &path) {
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(KeyOperations::dragFolderTemplate());
        if (!folder->isValid()) {
            // Dropping the invalid folder lets the next drag try again; kept, it would pass the
            // null test above and be used.
            folder.reset();
            return {};
        }
    }
    // Read before the sub-folder is made, so an unreadable file leaves no empty folder behind.
    const auto text = KeyStore::readText(path);
    if (!text)
        return {};
    // One sub-folder per drag, so the copy keeps the file's own name.
    static int serial = 0;
    // The counter rises before use: two drags of "id.pub" become "1/id.pub" and "2/id.pub", and
    // the second leaves the first copy alone.
    const QString dragFolder = folder->filePath(QString::number(++serial));
    if (!QDir().mkpath(dragFolder))
        return {};
    QFile::setPermissions(dragFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString copy = dragFolder + u'/' + QFileInfo(path).fileName();
    // QSaveFile writes to a temporary file and renames it on commit, so a receiver finds a
    // complete copy or none.
    QSaveFile file(copy);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The result needs no test here: QSaveFile remembers a write error and commit() then returns
    // false, which gives the empty string that stands for failure.
    file.write(text->toUtf8());
    return file.commit() ? copy : QString();
}

} // namespace

QMimeData *PublicKeyDragItem::toMimeData() const {
    auto data = std::make_unique<QMimeData>();
    data->setText(line);
    if (filePath) {
        const QString copy = copyForDrag(*filePath);
        // Empty after any failure on the way to the copy; the drag then still offers the line set
        // above.
        if (!copy.isEmpty())
            data->setUrls({QUrl::fromLocalFile(copy)});
    }
    return data.release();
}
