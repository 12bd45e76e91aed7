#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

// The theme's colours in one table that both sides read: Theme.qml takes each of its colours
// from here by name, and the widgets (the file chooser's dialog) build their palette from the
// same entries, so the two never drift apart.
class ThemeColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ThemeColors(QObject *parent = nullptr) : QObject(parent) {}

    // The colour of that name ("panel", "textPrimary", …); invalid for a name not in the table.
    static QColor named(QStringView name);
    Q_INVOKABLE QColor color(const QString &name) const { return named(name); }
};
