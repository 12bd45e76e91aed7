#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Empties a secret field so that no copy of what it held stays in memory: Qt frees the field's
// text without zeroing it, so the characters are zeroed first, in the field's own buffer.
class Secrets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Secrets(QObject *parent = nullptr) : QObject(parent) {}

    // Zeroes the text of `field` (a Qt Quick text input) where it lives, then clears it, and so its
    // undo history.
    Q_INVOKABLE void clearField(QObject *field) const;
};
