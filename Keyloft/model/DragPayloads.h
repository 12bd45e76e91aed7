#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

class QMimeData;

// Where an address drag started.
enum class DragSource { row, chip };

// One drag of addresses inside the window, or text dropped from elsewhere (empty ids, source
// row, the text set).
struct AddressDragItem {
    QList<QUuid> ids;
    QStringList patterns;
    DragSource source = DragSource::row;
    std::optional<QString> text;

    // The application's own format: the identifier followed by ".address".
    static QString mimeType();

    // One JSON object with "ids" (upper-case UUIDs), "patterns", "source" and, when set,
    // "text", in that order.
    QByteArray encode() const;
    // None when "ids", "patterns" or "source" is missing or of the wrong type, a UUID is
    // malformed, "source" is neither "row" nor "chip", or "text" is not a string.
    static std::optional<AddressDragItem> decode(const QByteArray &json);

    // The patterns, one per line, without a final line break.
    QString plainText() const;
    // Text from outside the application.
    static AddressDragItem fromText(const QString &text);

    // The JSON form under mimeType() plus the plain text; the caller owns the result.
    QMimeData *toMimeData() const;
    // The item of the application's format when that decodes, else the dropped plain text as
    // an outside item; none when neither is there.
    static std::optional<AddressDragItem> fromMimeData(const QMimeData &data);
    // The same from what a QML DropArea hands over: each format mapped to its data as text.
    static std::optional<AddressDragItem> fromDropData(const QVariantMap &formatsToText);
    // Whether a drag with these formats carries what fromDropData reads (files alone don't).
    static bool carriesItem(const QStringList &formats);

    bool operator==(const AddressDragItem &) const = default;
};

// A key's public key dragged out of its card.
struct PublicKeyDragItem {
    QString line;
    // The key's ".pub" file, when it has one.
    std::optional<QString> filePath;

    // The line as plain text and, with a ".pub" file, a uri-list naming a copy of it in a private
    // folder that lives until the application quits, so that a receiver never gets the key
    // file itself. A ".pub" that can't be read as a small text file offers the line alone.
    QMimeData *toMimeData() const;
};
