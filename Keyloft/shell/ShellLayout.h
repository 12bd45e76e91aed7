#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The main window's split between the keys column and the address pane.
class ShellLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(double keysMinimumWidth READ keysMinimumWidth CONSTANT)
    Q_PROPERTY(double addressMinimumWidth READ addressMinimumWidth CONSTANT)
    Q_PROPERTY(double handleWidth READ handleWidth CONSTANT)
    Q_PROPERTY(double minimumWindowWidth READ minimumWindowWidth CONSTANT)

public:
    explicit ShellLayout(QObject *parent = nullptr) : QObject(parent) {}

    static constexpr double keysMinimum = 560;
    static constexpr double addressMinimum = 340;
    static constexpr double addressIdeal = 420;
    static constexpr double addressMaximum = 560;
    static constexpr double handle = 6;
    // The default window width, at which the address pane has its ideal width.
    static constexpr double defaultWindowWidth = 1120;

    double keysMinimumWidth() const { return keysMinimum; }
    double addressMinimumWidth() const { return addressMinimum; }
    double handleWidth() const { return handle; }
    double minimumWindowWidth() const { return keysMinimum + handle + addressMinimum; }

    // The address pane's width in a split of splitWidth. Until the user drags the divider
    // (draggedWidth < 0) it is the ideal width, scaled up with a window wider than the default;
    // after a drag, the
    // dragged width. Either way within [340, min(560, splitWidth - 560 - handle)], so the keys
    // column keeps its 560.
    Q_INVOKABLE static double addressPaneWidth(double splitWidth, double draggedWidth);
    Q_INVOKABLE static double addressPaneMaximum(double splitWidth);
};
