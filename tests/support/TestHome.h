#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "SSHEnvironment.h"

// A temporary home that the real OpenSSH tools take for the user's own.
//
// OpenSSH reads the home directory from the user database, not from $HOME, so the tools run
// through small wrapper scripts under libnss_wrapper with a passwd line whose home is this
// one. `ssh -G`, `Include ~/...`, ssh-keygen and ssh-add then all see <root>/home/.ssh and
// never the real ~/.ssh.
//
// Homes live in <tmp>/keyloft-test-<pid>/: removed with the home, on SIGINT and SIGTERM, at
// exit, and by a later test process once this one is gone (never while it runs).
class TestHome {
public:
    TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    bool isValid() const { return m_valid; }
    QString root() const { return m_dir.path(); }
    QString homeDir() const { return m_home; }
    QString sshDir() const { return m_home + QStringLiteral("/.ssh"); }
    // <home>/.ssh/<relative>
    QString sshPath(const QString &relative) const { return sshDir() + u'/' + relative; }

    // Wrapped tools: "ssh", "ssh-keygen", "ssh-add", "ssh-agent".
    QString tool(const QString &name) const;
    // The environment of the application for this home, with the wrapped tools and the
    // built application as the askpass program; backups go to <home>/.local/share/...
    SSHEnvironment environment() const;

    // Writes a file (parents created) and sets its mode.
    void write(const QString &path, const QByteArray &contents, int mode = 0600) const;
    static QByteArray read(const QString &path);

private:
    QTemporaryDir m_dir;
    QString m_home;
    bool m_valid = false;
};
