/*
 * Keeps the user defaults in QSettings with no copy of its own: each getter asks the store on
 * every call, so a new value there is seen at the next read. A getter supplies the fallback when
 * its key is absent, and the setter compares against that result before it writes and signals.
 */
#include "Preferences.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace {
const QString keyTypeKey = u"defaultKeyType"_s;
const QString commentKey = u"defaultComment"_s;
const QString matrixKey = u"showConfigMatrix"_s;
const QString previewKey = u"configPreviewExpanded"_s;
} // namespace

Preferences::Preferences(QSettings *settings, QObject *parent) : QObject(parent), m_settings(settings) {
    m_settings->setParent(this);
}

QString Preferences::defaultKeyType() const {
    return m_settings->value(keyTypeKey, u"ed25519"_s).toString();
}
QString Preferences::defaultComment() const {
    return m_settings->value(commentKey, QString()).toString();
}
bool Preferences::showConfigMatrix() const {
    // A file-backed store may return the text "false"; toBool turns that, "0" and empty text into
    // false.
    return m_settings->value(matrixKey, true).toBool();
}
bool Preferences::configPreviewExpanded() const {
    return m_settings->value(previewKey, false).toBool();
}

void Preferences::setDefaultKeyType(const QString &value) {
    // With nothing stored, setting "ed25519" equals the fallback, so no key is written.
    if (defaultKeyType() == value)
        return;
    m_settings->setValue(keyTypeKey, value);
    emit defaultKeyTypeChanged();
}

void Preferences::setDefaultComment(const QString &value) {
    if (defaultComment() == value)
        return;
    m_settings->setValue(commentKey, value);
    emit defaultCommentChanged();
}

void Preferences::setShowConfigMatrix(bool value) {
    if (showConfigMatrix() == value)
        return;
    m_settings->setValue(matrixKey, value);
    emit showConfigMatrixChanged();
}

void Preferences::setConfigPreviewExpanded(bool value) {
    if (configPreviewExpanded() == value)
        return;
    m_settings->setValue(previewKey, value);
    emit configPreviewExpandedChanged();
}
