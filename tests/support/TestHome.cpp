#include "TestHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool writeFile(const QString &path, const QByteArray &contents, int mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray shellQuoted(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

TestHome::TestHome() {
    if (!m_dir.isValid())
        return;
    // Resolve the temporary folder's own links so that paths compare equal to what the
    // engine resolves.
    m_home = resolvingSymlinks(m_dir.path()) + QStringLiteral("/home");
    QDir().mkpath(sshDir());
    ::chmod(QFile::encodeName(m_home).constData(), 0755);
    ::chmod(QFile::encodeName(sshDir()).constData(), 0700);

    const QString user = qEnvironmentVariable("USER", QStringLiteral("keyloft"));
    const QByteArray passwd = QStringLiteral("%1:x:%2:%3:Keyloft test:%4:/bin/sh\n")
                                  .arg(user.isEmpty() ? QStringLiteral("keyloft") : user)
                                  .arg(getuid())
                                  .arg(getgid())
                                  .arg(m_home)
                                  .toUtf8();
    const QByteArray group = QStringLiteral("keyloft:x:%1:\n").arg(getgid()).toUtf8();
    bool ok = writeFile(root() + QStringLiteral("/nss/passwd"), passwd, 0644) &&
              writeFile(root() + QStringLiteral("/nss/group"), group, 0644);

    for (const char *name : {"ssh", "ssh-keygen", "ssh-add", "ssh-agent"}) {
        const QByteArray script = "#!/bin/sh\n"
                                  "LD_PRELOAD=" + shellQuoted(QStringLiteral(KEYLOFT_NSS_WRAPPER)) + "\n"
                                  "NSS_WRAPPER_PASSWD=" + shellQuoted(root() + QStringLiteral("/nss/passwd")) + "\n"
                                  "NSS_WRAPPER_GROUP=" + shellQuoted(root() + QStringLiteral("/nss/group")) + "\n"
                                  "HOME=" + shellQuoted(m_home) + "\n"
                                  // The tools pass LD_PRELOAD on to the askpass program, a
                                  // sanitizer build that would otherwise refuse to start.
                                  "ASAN_OPTIONS=verify_asan_link_order=0\n"
                                  "export LD_PRELOAD NSS_WRAPPER_PASSWD NSS_WRAPPER_GROUP HOME ASAN_OPTIONS\n"
                                  "exec /usr/bin/" + QByteArray(name) + " \"$@\"\n";
        ok = ok && writeFile(tool(QString::fromLatin1(name)), script, 0755);
    }
    m_valid = ok;
}

QString TestHome::tool(const QString &name) const { return root() + QStringLiteral("/bin/") + name; }

SSHEnvironment TestHome::environment() const {
    return SSHEnvironment{
        .homeDir = m_home,
        .sshDir = sshDir(),
        .userConfigURL = sshPath(QStringLiteral("config")),
        .managedConfigURL = sshPath(SSHEnvironment::managedFileName),
        .backupsDir = m_home + QStringLiteral("/.local/share/") + SSHEnvironment::bundleIdentifier +
                      QStringLiteral("/Backups"),
        .sshPath = tool(QStringLiteral("ssh")),
        .sshKeygenPath = tool(QStringLiteral("ssh-keygen")),
        .sshAddPath = tool(QStringLiteral("ssh-add")),
        // Canonical, as the key operations require: the build folder may be reached through a link.
        .askpassExecutable = QFileInfo(QStringLiteral(KEYLOFT_APP_PATH)).canonicalFilePath(),
        .isFixture = false,
    };
}

void TestHome::write(const QString &path, const QByteArray &contents, int mode) const {
    writeFile(path, contents, mode);
}

QByteArray TestHome::read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
