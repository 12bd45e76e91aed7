#pragma once

#include <array>
#include <cstdint>

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "SSHKey.h"

// The eight key colours. A key's colour follows from a fixed hash of its fingerprint, so it
// stays the same across launches and machines; the page gets the same hex text.
class KeyPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList colors READ colors CONSTANT)
    Q_PROPERTY(QString missingColor READ missingColor CONSTANT)

public:
    static constexpr int count = 8;

    explicit KeyPalette(QObject *parent = nullptr) : QObject(parent) {}

    // Hex texts, "#rrggbb", index 0 to 7.
    static const std::array<const char *, count> &hexTexts();
    static QString hex(int index);
    static QString missingHex() { return QStringLiteral("#ff3d6e"); }

    // 64-bit FNV-1a of the bytes.
    static std::uint64_t fnv1a64(const QByteArray &bytes);
    // Of the fingerprint's UTF-8 when there is one, else of the identity path's.
    static int colorIndex(const SSHKey &key);
    static QString colorHex(const SSHKey &key) { return hex(colorIndex(key)); }

    QStringList colors() const;
    QString missingColor() const { return missingHex(); }
};
