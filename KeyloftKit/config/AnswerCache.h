#pragma once

#include <mutex>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "ConfigLoader.h"
#include "Resolver.h"
#include "SSHEnvironment.h"

// What ssh -G said to one question: a resolution, or the message of a run that ssh refused.
struct SSHAnswer {
    std::optional<Resolution> resolution;
    QString error; // ssh's message when resolution is none

    bool operator==(const SSHAnswer &) const = default;
};

// ssh -G's answers kept per configuration, so that a configuration ssh has already been asked
// about is never asked again: in memory for the last few configurations, and on disk for the
// one saved last, so that an unchanged configuration starts without running ssh at all.
//
// A configuration is named by a key made of the content hash of every file ssh reads and of
// what else decides ssh's answers; one whose answers can change while all of that stays the
// same has no key and is never kept. The file is versioned and checked whole; one that is
// damaged, of another version or of another configuration is ignored, and replaced by the
// next save.
//
// The file is the user's own: it is read and written only in a folder of the user's that no
// one else can write (made 0700), and only as a regular file of the user's, opened without
// following a link and without blocking, and replaced by a temporary file and a rename. A
// link, a FIFO or another file there, a file of another user, or a folder of another user or
// one that others can write means the cache is not used at all: nothing is read from it or
// written to it, and ssh is asked. Callable from any thread.
class AnswerCache {
public:
    static constexpr quint32 formatVersion = 1;
    static constexpr qsizetype configurationsKept = 4;
    // A larger file is not read: it is not one this class wrote.
    static constexpr qsizetype maxFileSize = qsizetype(256) << 20;
    // The file's name in the cache folder.
    static const QString fileName; // "ssh-answers.bin"

    // The cache of one folder; nothing is read until the first look-up.
    explicit AnswerCache(QString folder);
    AnswerCache(const AnswerCache &) = delete;
    AnswerCache &operator=(const AnswerCache &) = delete;

    QString filePath() const;

    // The key of the configuration `loaded`, whose files (the rules file included) hash to
    // `contentHash`: also covers the ssh binary, the arguments ssh is run with, the home, the
    // system-wide files ssh reads without -F (and what they include), and the environment ssh
    // is given when a file expands a variable. None when a file ssh reads lets its answers
    // change on their own (answersCanChange): such a configuration is always asked live.
    static std::optional<quint64> keyFor(const SSHEnvironment &env, const LoadedConfig &loaded,
                                         quint64 contentHash);
    // Whether ssh may answer a question about a configuration holding this file differently from
    // one run to the next with every file unchanged: a Match on a command's result (exec) or on
    // the network (localnetwork), a CanonicalizeHostname other than "no" (DNS), a User naming
    // the local host name (%l, %L, %C).
    static bool answersCanChange(const ConfigFile &file);

    // The answer kept for a question under a configuration, read from disk on the key's first
    // look-up; none when ssh has not been asked.
    std::optional<SSHAnswer> find(quint64 key, const QString &question);
    // Keeps the answers and, when any is new, saves all of the key's answers to disk
    // atomically. A save that fails leaves the memory cache as it is.
    void insert(quint64 key, const QHash<QString, SSHAnswer> &answers);

    // The file's bytes for a key's answers, and back; decode gives none for anything but a
    // whole, undamaged file of this version and this key.
    static QByteArray encode(quint64 key, const QHash<QString, SSHAnswer> &answers);
    static std::optional<QHash<QString, SSHAnswer>> decode(const QByteArray &bytes, quint64 key);

private:
    QHash<QString, SSHAnswer> &answersOf(quint64 key); // under m_mutex
    // The file's bytes when it may be believed; none otherwise.
    std::optional<QByteArray> readFile() const;
    // Replaces the file with the bytes where it may be written; false when it was not.
    bool writeFile(const QByteArray &bytes) const;

    const QString m_folder;
    std::mutex m_mutex;
    std::mutex m_writeMutex; // one save at a time, so that the newest bytes land last
    QList<quint64> m_recent; // the keys in memory, most recently used last
    QHash<quint64, QHash<QString, SSHAnswer>> m_answers;
};
