#pragma once

#include <QMap>
#include <QString>

// The child-process environment: a child gets exactly these variables and nothing else.
using ProcessEnvironment = QMap<QString, QString>;

// Where everything lives: the home directory, ~/.ssh, the user's config, the rules file,
// the backups directory, the OpenSSH tools and the askpass program; plus the conventions
// for expanding and writing paths in config lines and the environment of child processes.
// All paths are absolute, without a trailing slash.
struct SSHEnvironment {
    QString homeDir;
    QString sshDir;
    QString userConfigURL;
    QString managedConfigURL;
    QString backupsDir;
    QString sshPath;
    QString sshKeygenPath;
    QString sshAddPath;
    QString askpassExecutable;
    bool isFixture = false;
    // Where ssh -G's answers are kept across runs; empty: they are not kept at all.
    QString cacheDir;

    bool operator==(const SSHEnvironment &) const = default;

    static const QString managedFileName;  // "keyloft-managed.conf"
    static const QString bundleIdentifier; // reverse-DNS identifier of the application

    // The running user's environment.
    static SSHEnvironment standard(const QString &askpassExecutable);
    // The same layout rooted in a directory (tests and tools); isFixture is true.
    static SSHEnvironment fixture(const QString &directory, const QString &askpassExecutable);
    // The home directory of the process's real user, from the user database (not $HOME).
    static QString realHomeDirectory();
    // The platform's application-data folder for bundleIdentifier, then "Backups":
    // $XDG_DATA_HOME when absolute, else <home>/.local/share.
    static QString standardBackupsDir(const QString &homeDir);
    // The application's cache folder (QStandardPaths::CacheLocation, so the application's
    // names must be set first); under the generic one with bundleIdentifier when they are not.
    static QString standardCacheDir();
    // The running executable's absolute, canonical path, for the askpass program; empty when
    // the platform can't tell. Never argv[0]: ssh would look a bare name up through PATH.
    static QString currentExecutablePath();

    // Expands a path written in a config file: %d, ${HOME}, ~, ~/, ~user and ~user/ (that
    // user's home from the user database), absolute and relative (to base, or to sshDir when
    // base is empty) paths. Dot segments are removed; a ".." is taken as the kernel takes it,
    // from the target of a link before it.
    QString expandPath(const QString &path, const QString &base = {}) const;
    // The file an IdentityFile value names, as ssh reads it: "%%" is a literal "%" (never the
    // start of "%d"), then the path is expanded as above. ssh -G prints these values unexpanded.
    QString expandIdentityPath(const QString &value) const;
    // The same expansion with the path's segments left as written, for glob(3) to hand to the
    // system as ssh does.
    QString expandedPathAsWritten(const QString &path, const QString &base = {}) const;
    // How a path is written into a config line: ~ for the home directory (not in a fixture),
    // double quotes when it holds a blank or a tab.
    QString configPath(const QString &path) const;
    // HOME, LC_ALL=C, PATH, and USER / SSH_AUTH_SOCK when the application has them.
    ProcessEnvironment baseProcessEnvironment() const;
};

// Resolves symbolic links in every component of an absolute path, including components that
// do not exist yet (a missing ~/.ssh/config, a new rules file) and a dangling final link.
// Dot segments are removed; ".." after a link leaves the link's target, as in the kernel.
// QFileInfo::canonicalFilePath gives "" for such paths.
QString resolvingSymlinks(const QString &path);
