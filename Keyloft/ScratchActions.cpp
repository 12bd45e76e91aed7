// TEMPORARY scratch stubs until the edits branch lands; never committed.
#include "AppModel.h"
// Answers every input with the same error. The signal is queued, so the caller holds the returned
// token before hostTestFinished carries it; a direct emit would come first.
int AppModel::testHost(const QString &input) {
    int t = beginOperation();
    HostTestResult r;
    r.id = QUuid::createUuid();
    r.input = input;
    r.error = QStringLiteral("stub");
    QMetaObject::invokeMethod(this, [this, t, r] { emit hostTestFinished(t, r); }, Qt::QueuedConnection);
    return t;
}
void AppModel::trashKey(const QString &) {}
void AppModel::copyPublicKey(const SSHKey &) {}
void AppModel::importKey() {}
void AppModel::rebuildRulesFile() {}
void AppModel::enableRules() {}
void AppModel::addAddresses(const QString &, const QString &) {}
