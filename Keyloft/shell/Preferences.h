#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QSettings;

// The user defaults every window reads, over one QSettings. A setter given the current value
// emits nothing. The application hands it its standard settings; a test hands it a file.
class Preferences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Preferences belong to the application shell")

    Q_PROPERTY(
        QString defaultKeyType READ defaultKeyType WRITE setDefaultKeyType NOTIFY defaultKeyTypeChanged)
    Q_PROPERTY(
        QString defaultComment READ defaultComment WRITE setDefaultComment NOTIFY defaultCommentChanged)
    Q_PROPERTY(
        bool showConfigMatrix READ showConfigMatrix WRITE setShowConfigMatrix NOTIFY showConfigMatrixChanged)
    Q_PROPERTY(bool configPreviewExpanded READ configPreviewExpanded WRITE setConfigPreviewExpanded NOTIFY
                   configPreviewExpandedChanged)

public:
    // Takes ownership of settings (reparented to this object).
    explicit Preferences(QSettings *settings, QObject *parent = nullptr);

    QString defaultKeyType() const;
    QString defaultComment() const;
    bool showConfigMatrix() const;
    bool configPreviewExpanded() const;

    void setDefaultKeyType(const QString &value);
    void setDefaultComment(const QString &value);
    void setShowConfigMatrix(bool value);
    void setConfigPreviewExpanded(bool value);

    QSettings *settings() const { return m_settings; }

signals:
    void defaultKeyTypeChanged();
    void defaultCommentChanged();
    void showConfigMatrixChanged();
    void configPreviewExpandedChanged();

private:
    QSettings *m_settings;
};
