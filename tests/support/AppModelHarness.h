#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUndoStack>
#include <QUrl>

#include "AppModel.h"
#include "Opener.h"
#include "TestHome.h"

// Records what the views would open instead of opening it (offscreen opens nothing anyway).
class RecordingOpener : public Opener {
    Q_OBJECT

public:
    using Opener::Opener;
    void open(const QUrl &url) override { opened.append(url); }
    void reveal(const QString &path) override { revealed.append(path); }

    QList<QUrl> opened;
    QStringList revealed;
};

// A model over a temporary home that the real OpenSSH tools take for the user's own.
//
// - HOME and the XDG folders point into the test home for the harness's life, so the Trash,
//   backups and an opener never reach the real ones.
// - ssh runs through a wrapper that logs every run (sshRuns) and can hold one run open: the
//   first run whose arguments contain the text given to pauseSsh() waits until release().
// - Durations are short (fastTiming); tests check orders and counts, never times.
class AppModelHarness {
public:
    explicit AppModelHarness(const AppModelTiming &timing = fastTiming());
    ~AppModelHarness();
    AppModelHarness(const AppModelHarness &) = delete;
    AppModelHarness &operator=(const AppModelHarness &) = delete;

    static AppModelTiming fastTiming();

    bool isValid() const { return m_home.isValid(); }
    TestHome &home() { return m_home; }
    const SSHEnvironment &env() const { return m_env; }
    AppModel &model() { return *m_model; }
    QUndoStack &undoStack() { return m_undo; }

    // Drops the model and builds a fresh one on the same home.
    void rebuildModel();
    // Keeps ssh -G's answers in <home>/.cache/keyloft from now on (rebuilds the model).
    void keepSSHAnswers();
    // start(), then waitUntilIdle().
    bool startAndWait();
    // Spins the event loop until no reload, refresh, write or tracked task is pending.
    bool waitUntilIdle(int timeoutMs = 120000);

    // A home with every kind of key (pair, private only, public only, protected, PEM), a rules
    // file naming two of them, and a config with an Include, Host and Match blocks.
    void writeStandardHome();
    // Real keys: an Ed25519 pair by default; returns the private key's path.
    QString makeKey(const QString &name, const QString &passphrase = {}, const QStringList &extra = {},
                    const QString &type = QStringLiteral("ed25519"));
    // Writes ~/.ssh/config (or another file under ~/.ssh).
    void writeSSHFile(const QString &relative, const QByteArray &text, int mode = 0600);
    // The rules file with these addresses, written by the codec; Include installed when asked.
    void writeRules(const QList<Address> &addresses, bool installInclude);

    // The ssh runs logged since the last resetRuns() whose arguments contain the text.
    int sshRuns(const QString &containing = QStringLiteral("-G")) const;
    QStringList sshRunLines() const;
    void resetRuns();

    // Holds the next ssh run whose arguments contain the text until release().
    void pauseSsh(const QString &containing);
    bool waitUntilPaused(int timeoutMs = 60000);
    void release();

private:
    QString path(const QString &name) const { return m_home.root() + u'/' + name; }

    TestHome m_home;
    SSHEnvironment m_env;
    QUndoStack m_undo;
    std::unique_ptr<AppModel> m_model;
    AppModelTiming m_timing;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_savedVariables;
};

// One address for tests: a pattern and, optionally, the key's identity path.
Address testAddress(const QString &pattern, const std::optional<QString> &keyID = std::nullopt);
