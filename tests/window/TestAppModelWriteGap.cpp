// Two windows and another program on one rules file: distinct edits all land, and a save that
// another program renames over the file while the window writes it survives. Races are widened
// by holding the store just before its swap, never by faking it.
#include "TestAppModelActionsWindow.h"

#include <csignal>

#include <QDeadlineTimer>

#include "PosixIO.h"
#include "ProcessRunner.h"

class TestAppModelWriteGap : public QObject {
    Q_OBJECT

private slots:
    void twoWindowsAddingDistinctAddressesRefuseNothing();
    void anEditorsSaveDuringTheWriteIsKept();
    void aSaveThatAKilledWindowDisplacedIsKeptAndNamed();
};

namespace {

QStringList sortedPatterns(const QList<Address> &addresses) {
    QStringList patterns;
    for (const Address &address : addresses)
        patterns.append(address.pattern.text());
    patterns.sort();
    return patterns;
}

bool waitUntilIdle(AppModel &model, int timeoutMs = 120000) {
    const QDeadlineTimer deadline(timeoutMs);
    QCoreApplication::processEvents();
    while (!model.isIdle()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

void TestAppModelWriteGap::twoWindowsAddingDistinctAddressesRefuseNothing() {
    Window w;
    const QString one = w.key(u"id_one"_s);
    const QString two = w.key(u"id_two"_s);
    w.enableRules({makeAddress(u"a.lan"_s)});
    QVERIFY(w.start());
    // The second window: a model of its own on the same home, as a second process has.
    AppModel other(w.env(), Window::timing());
    QUndoStack otherUndo;
    other.setUndoStack(&otherUndo);
    QStringList errors;
    const auto record = [&errors](AppModel &model) {
        QObject::connect(&model, &AppModel::bannerChanged, &model, [&errors, &model] {
            if (model.banner() && model.banner()->isError)
                errors.append(model.banner()->message);
        });
    };
    record(*w.model);
    record(other);
    other.start();
    QVERIFY(waitUntilIdle(other));

    QStringList expected{u"a.lan"_s};
    for (int i = 0; i < 12; ++i) {
        const QString first = u"one-%1.lan"_s.arg(i);
        const QString second = u"two-%1.lan"_s.arg(i);
        w.model->addAddresses(first, std::optional(one));
        other.addAddresses(second, std::optional(two));
        expected << first << second;
        // Each window's write overlaps the other's, and some land before the other has read them.
        QTest::qWait((i * 7) % 40);
    }
    QVERIFY(w.settle());
    QVERIFY(waitUntilIdle(other));

    expected.sort();
    QCOMPARE(errors, QStringList());
    QCOMPARE(sortedPatterns(w.fileAddresses()), expected);
    QCOMPARE(w.offered(u"one-11.lan"_s).constFirst(), w.identity(one));
    QCOMPARE(w.offered(u"two-11.lan"_s).constFirst(), w.identity(two));
    // Both windows come to show the file.
    QTRY_COMPARE_WITH_TIMEOUT(sortedPatterns(w.model->addresses()), expected, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sortedPatterns(other.addresses()), expected, 30000);
}

void TestAppModelWriteGap::anEditorsSaveDuringTheWriteIsKept() {
    Window w;
    const QString work = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"a.lan"_s)});
    QVERIFY(w.start());

    // Held just before the swap, after the window read and backed up the file, another program
    // renames its own save (an address of its own added) over the rules file.
    const QString rules = w.env().managedConfigURL;
    auto done = std::make_shared<bool>(false);
    const SSHEnvironment env = w.env();
    w.model->store()->setStepHook([done, rules, env, &w](const QString &path) {
        if (path != rules || std::exchange(*done, true))
            return;
        ManagedConfig theirs = ManagedFileCodec::decode(QString::fromUtf8(TestHome::read(rules)), env);
        theirs.addresses.append(makeAddress(u"editor.lan"_s));
        const QString temporary = PosixIO::folderOf(rules) + u"/.editor-save"_s;
        w.home.write(temporary, ManagedFileCodec::encode(theirs, env).toUtf8());
        ProcessRunner::run(u"/bin/mv"_s, {u"-f"_s, temporary, rules}, ProcessEnvironment(), 10);
    });
    w.model->addAddresses(u"mine.lan"_s, std::optional(work));
    QVERIFY(w.settle());

    QVERIFY(*done);
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    const QStringList expected{u"a.lan"_s, u"editor.lan"_s, u"mine.lan"_s};
    QCOMPARE(sortedPatterns(w.fileAddresses()), expected);
    QCOMPARE(w.offered(u"mine.lan"_s).constFirst(), w.identity(work));
    QTRY_COMPARE_WITH_TIMEOUT(sortedPatterns(w.model->addresses()), expected, 30000);
    // Undo takes back the window's own address and keeps the editor's.
    QCOMPARE(w.undo.count(), 1);
    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QCOMPARE(sortedPatterns(w.fileAddresses()), (QStringList{u"a.lan"_s, u"editor.lan"_s}));
}

// A window process is killed just after its swap took another program's save out of the rules
// file: the next window keeps that save in the backups folder and names it in a banner.
void TestAppModelWriteGap::aSaveThatAKilledWindowDisplacedIsKeptAndNamed() {
    Window w;
    const SSHEnvironment env = w.env();
    w.enableRules({makeAddress(u"a.lan"_s)});
    ManagedConfig theirs =
        ManagedFileCodec::decode(QString::fromUtf8(TestHome::read(env.managedConfigURL)), env);
    theirs.addresses.append(makeAddress(u"editor.lan"_s));
    const QByteArray saved = ManagedFileCodec::encode(theirs, env).toUtf8();
    const QString save = w.home.root() + u"/editor-save"_s;
    w.home.write(save, saved);
    ProcessEnvironment variables = env.baseProcessEnvironment();
    variables.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    const ProcessResult killed = ProcessRunner::run(QStringLiteral(KEYLOFT_STORE_HELPER),
                                                    {u"killed-save"_s, env.homeDir, env.backupsDir,
                                                     env.sshPath, u"mine.lan"_s, w.key(u"id_work"_s), save},
                                                    variables, 60);
    QCOMPARE(killed.status, 128 + SIGKILL);

    QVERIFY(w.start());
    QTRY_VERIFY_WITH_TIMEOUT(w.bannerText().contains(u"it is kept in"_s), 30000);
    QVERIFY(w.bannerIsError());
    const QStringList kept = QDir(env.backupsDir).entryList({u"*.kept"_s}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    const QString copy = env.backupsDir + u'/' + kept.first();
    QCOMPARE(TestHome::read(copy), saved);
    QVERIFY2(w.bannerText().contains(u"\u201C"_s + copy + u"\u201D"_s), qPrintable(w.bannerText()));
    QVERIFY2(w.bannerText().contains(u"\u201C"_s + env.managedConfigURL + u"\u201D"_s),
             qPrintable(w.bannerText()));
    QCOMPARE(QDir(env.sshDir).entryList({u".*.tmp"_s, u".*.old"_s}, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_MAIN(TestAppModelWriteGap)
#include "TestAppModelWriteGap.moc"
