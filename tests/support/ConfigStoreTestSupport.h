#pragma once

#include <functional>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "SSHEnvironment.h"

class TestHome;

// What a file-system entry holds, compared whole: a link stays a link, a file keeps its bytes
// and permission bits.
struct EntryState {
    enum class Type { file, folder, link, other };

    Type type = Type::other;
    unsigned mode = 0;
    QByteArray bytes;   // files only
    QString linkTarget; // links only

    bool operator==(const EntryState &) const = default;
};

namespace ConfigStoreTestSupport {

// Every entry under the folder (not following links), by path relative to it; entries under
// the excluded relative paths are left out.
QMap<QString, EntryState> captureTree(const QString &folder, const QStringList &excluded = {});

// The permission bits of the file (links followed); 0 when there is none.
unsigned fileMode(const QString &path);

// A readable list of the differences between two captures, empty when they agree.
QString describeDifferences(const QMap<QString, EntryState> &before, const QMap<QString, EntryState> &after);

// The whole `ssh -G` output for a host, line by line, as the environment's ssh gives it.
QStringList sshG(const SSHEnvironment &env, const QString &host);

// Runs the job in a forked child with the user and group ids of "nobody" (root only) and
// returns its exit status; -1 when the child could not be made or lost its privileges' drop.
// The home's folders are handed to that user first so that it can write where the user
// could; the files inside keep their owner.
int runAsNobody(const TestHome &home, const std::function<int()> &job);

} // namespace ConfigStoreTestSupport
