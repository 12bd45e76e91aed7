#pragma once

// The window the model-operation tests drive: the model harness with banners that stay while a
// test reads them, and the few checks they share.
#include <functional>
#include <memory>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <qcoro/qcorotask.h>

#include "AddressEdits.h"
#include "AppModel.h"
#include "ConfigStoreTestSupport.h"
#include "DragPayloads.h"
#include "KeyToolsTestSupport.h"
#include "ManagedFileCodec.h"
#include "AppModelHarness.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace ActionsTest {

// The model harness with banners that stay while a test reads them.
struct Window {
    AppModelHarness harness{timing()};
    TestHome &home = harness.home();
    QUndoStack &undo = harness.undoStack();
    AppModel *model = &harness.model();

    Window() { model->newKeyAddressDelay = std::chrono::milliseconds(10); }

    static AppModelTiming timing() {
        AppModelTiming timing = AppModelHarness::fastTiming();
        timing.bannerLifetime = std::chrono::minutes(5);
        return timing;
    }

    const SSHEnvironment &env() const { return harness.env(); }

    QString key(const QString &name, const QString &passphrase = {}, const QStringList &extra = {}) {
        return harness.makeKey(name, passphrase, extra);
    }

    // Turns the rules on before the model starts.
    void enableRules(const QList<Address> &addresses = {}) {
        ConfigStore store(env());
        store.enable(ManagedConfig{addresses, true});
    }

    bool start() { return harness.startAndWait() && model->hasLoaded(); }

    bool settle() {
        QTest::qWait(1);
        return harness.waitUntilIdle();
    }

    QList<Address> fileAddresses() const {
        ConfigStore store(env());
        return store.load().managed.addresses;
    }

    // The identity files ssh -G offers for the host, in its order, then its IdentitiesOnly line.
    QStringList offered(const QString &host) const {
        const QStringList lines = ConfigStoreTestSupport::sshG(env(), host);
        QStringList wanted = lines.filter(QRegularExpression(u"^identityfile "_s));
        wanted += lines.filter(QRegularExpression(u"^identitiesonly "_s));
        return wanted;
    }

    // An identityfile line as ssh -G prints it: the path as the config spells it.
    QString identity(const QString &path) const { return u"identityfile "_s + env().configPath(path); }

    QString bannerText() const { return model->banner() ? model->banner()->message : QString(); }
    bool bannerIsError() const { return model->banner() && model->banner()->isError; }

    const Address &addressFor(const QString &pattern) const {
        for (const Address &address : model->addresses()) {
            if (address.pattern.text() == pattern)
                return address;
        }
        qFatal("no address %s", qPrintable(pattern));
    }
};

inline Address makeAddress(const QString &pattern, std::optional<QString> keyID = {}) {
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), std::move(keyID));
}

// QCoro::waitFor never returns from a task that throws: catch inside, rethrow outside.
template<typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task) {
    try {
        co_return std::pair(std::optional<T>(co_await std::move(task)), std::exception_ptr());
    } catch (...) {
        co_return std::pair(std::optional<T>(), std::current_exception());
    }
}

struct Outcome {
    std::exception_ptr error;
};

inline QCoro::Task<Outcome> caughtVoid(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

template<typename T> T run(QCoro::Task<T> task) {
    auto outcome = QCoro::waitFor(caught(std::move(task)));
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    return std::move(*outcome.first);
}

inline void run(QCoro::Task<> task) {
    if (const Outcome outcome = QCoro::waitFor(caughtVoid(std::move(task))); outcome.error)
        std::rethrow_exception(outcome.error);
}

inline bool sameAddresses(const QList<Address> &a, const QList<Address> &b) {
    return AddressEdits::sameAddresses(a, b);
}

} // namespace ActionsTest

using namespace ActionsTest;
