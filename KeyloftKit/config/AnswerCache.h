#pragma once

#include <mutex>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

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
// what else decides ssh's answers. The file is versioned and checked whole; one that is
// damaged, of another version or of another configuration is ignored, and replaced by the
// next save. Callable from any thread.
class AnswerCache {
public:
    static constexpr quint32 formatVersion = 1;
    static constexpr qsizetype configurationsKept = 4;
    // The file's name in the cache folder.
    static const QString fileName; // "ssh-answers.bin"

    // The cache of one folder; nothing is read until the first look-up.
    explicit AnswerCache(QString folder);
    AnswerCache(const AnswerCache &) = delete;
    AnswerCache &operator=(const AnswerCache &) = delete;

    QString filePath() const;

    // The key of a configuration whose files hash to `contentHash`: also covers the ssh binary,
    // the arguments ssh is run with, the home, and (where ssh reads them) the system-wide files.
    static quint64 keyFor(const SSHEnvironment &env, quint64 contentHash);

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

    const QString m_folder;
    std::mutex m_mutex;
    QList<quint64> m_recent; // the keys in memory, most recently used last
    QHash<quint64, QHash<QString, SSHAnswer>> m_answers;
};
