/*
 * Stores each pending rename as a JSON file of its own under a random name, so records don't
 * overwrite one another and can be removed singly. write() returns an Entry whose file path is
 * what remove() takes, and readAll() rebuilds such entries in a later run. Both find the folder
 * through folder(), so they have to be given the same environment layout.
 */
#include "RenameJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "FileServices.h"
#include "PosixIO.h"

using namespace Qt::StringLiterals;

namespace RenameJournal {

QString folder(const SSHEnvironment &env) {
    // The parent is taken from the path's text, so backupsDir must not end in a slash, or this
    // would be that folder itself.
    const QString dataFolder = QFileInfo(env.backupsDir).path();
    return env.isFixture ? env.sshDir + u"/.keyloft-renames"_s : dataFolder + u"/Renames"_s;
}

Entry write(const SSHEnvironment &env, const QString &oldPath, const QString &newPath,
            const QString &publicKey) {
    const QString dir = folder(env);
    if (const int error = PosixIO::makeFolders(dir, 0700))
        throw POSIXError::writeFailed(dir, error);
    const Entry entry{dir + u"/rename-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".json"_s,
                      oldPath, newPath, keyBlob(publicKey)};
    const QJsonObject object{
        {u"old"_s, entry.oldPath}, {u"new"_s, entry.newPath}, {u"publicKey"_s, entry.publicKey}};
    AtomicWriter::write(QString::fromUtf8(QJsonDocument(object).toJson()), entry.file, 0600);
    return entry;
}

QList<Entry> readAll(const SSHEnvironment &env) {
    const QDir dir(folder(env));
    QList<Entry> entries;
    // Sorted by name for a repeatable order; the names are random, so it says nothing about age.
    for (const QString &name : dir.entryList({u"rename-*.json"_s}, QDir::Files, QDir::Name)) {
        Entry entry{dir.filePath(name), {}, {}, {}};
        QFile file(entry.file);
        if (file.open(QIODevice::ReadOnly)) {
            // No failure branch is needed: a broken record, or one cut off at 64 KB, parses to an
            // empty object whose values read as empty strings.
            const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
            entry.oldPath = object.value(u"old"_s).toString();
            entry.newPath = object.value(u"new"_s).toString();
            entry.publicKey = object.value(u"publicKey"_s).toString();
        }
        entries.append(entry);
    }
    return entries;
}

void remove(const QString &file) {
    QFile::remove(file);
}

QString keyBlob(const QString &publicKeyLine) {
    const QStringList fields = publicKeyLine.simplified().split(u' ', Qt::SkipEmptyParts);
    // "ssh-ed25519  AAAA laptop" gives "ssh-ed25519 AAAA"; a line with fewer than two fields gives
    // an empty string.
    return fields.size() >= 2 ? fields[0] + u' ' + fields[1] : QString();
}

} // namespace RenameJournal
