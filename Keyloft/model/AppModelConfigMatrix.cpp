// The Config Matrix's part of the model: the page's document and the copy the page asks for.
#include "AppModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

// Each signal here announces a change in something visualizerPayload() reads. An input added there
// needs its signal in this list too, or the cached JSON goes stale.
void AppModel::connectVisualizerPayload() {
    for (const auto signal :
         {&AppModel::keysChanged, &AppModel::agentFingerprintsChanged, &AppModel::addressesChanged,
          &AppModel::conflictsChanged, &AppModel::configHostsChanged, &AppModel::externalRulesChanged,
          &AppModel::userConfigTextChanged, &AppModel::keychainDefaultsChanged,
          &AppModel::selectedKeyIDChanged})
        connect(this, signal, this, &AppModel::visualizerInputChanged);
}

void AppModel::visualizerInputChanged() {
    // Dropped even while a notification is pending, since a read in between may have filled the
    // cache again from half-changed inputs.
    m_visualizerJson.reset();
    if (m_visualizerNotifyPending)
        return;
    // A reload changes several inputs in one go: the page hears of it once.
    m_visualizerNotifyPending = true;
    // Queued, so the signal goes out only once control is back in the event loop, after the whole
    // burst of changes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the emit, so that a change made by a listener queues a notification
            // of its own.
            m_visualizerNotifyPending = false;
            Q_EMIT visualizerPayloadChanged();
        },
        Qt::QueuedConnection);
}

VisualizerPayload AppModel::visualizerPayload() const {
    VisualizerPayload::Inputs in;
    in.keys = m_keyList;
    in.agentFingerprints = m_agentFingerprints;
    in.addresses = m_addresses;
    in.configHosts = m_configHosts;
    for (const MissingKey &missing : missingKeys())
        in.missingKeyPaths.append(missing.path);
    // The dereference relies on addressesWithMissingKey() returning only addresses that have a
    // keyID.
    for (const Address &address : addressesWithMissingKey())
        in.missingAddressKeyIDs.append(*address.keyID);
    for (const Address &address : m_addresses) {
        if (std::optional<QString> text = alsoOffersText(address))
            in.alsoOffers.insert(address.id, *text);
    }
    in.configText = m_userConfigText;
    in.managedText = managedPreviewText();
    in.selectedKeyID = m_selectedKeyID;
    in.homeDir = m_env.homeDir;
    return VisualizerPayload::build(in);
}

QString AppModel::visualizerPayloadJson() const {
    // Built on the first read after a change; later reads return the same text.
    if (!m_visualizerJson)
        m_visualizerJson = QString::fromUtf8(visualizerPayload().toJson());
    return *m_visualizerJson;
}

void AppModel::copyKeyFromMatrix(const QString &keyID) {
    copyPublicKey(keyID);
}
