#include "AnswerCache.h"

#include <algorithm>

#include <sys/stat.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#define XXH_STATIC_LINKING_ONLY // the hash state on the stack
#include <xxhash.h>

#include "FileServices.h"

using namespace Qt::StringLiterals;

const QString AnswerCache::fileName = u"ssh-answers.bin"_s;

namespace {

constexpr quint32 magic = 0x4b4c5341; // "KLSA"

class Hasher {
public:
    Hasher() {
        XXH3_INITSTATE(&m_state);
        XXH3_64bits_reset(&m_state);
    }
    void add(QByteArrayView bytes) {
        const quint64 length = quint64(bytes.size());
        XXH3_64bits_update(&m_state, &length, sizeof length);
        XXH3_64bits_update(&m_state, bytes.data(), size_t(bytes.size()));
    }
    void add(const QString &text) { add(QByteArrayView(text.toUtf8())); }
    void add(quint64 value) { XXH3_64bits_update(&m_state, &value, sizeof value); }
    // A file's state and bytes; a missing one counts too, so that creating it changes the key.
    void addFile(const QString &path) {
        add(path);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            add(QByteArrayView(file.readAll()));
        else
            add(quint64(file.error()));
    }
    // What tells one build of a program from another without reading it.
    void addProgram(const QString &path) {
        add(path);
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return;
        add(quint64(info.st_dev));
        add(quint64(info.st_ino));
        add(quint64(info.st_size));
        add(quint64(info.st_mtim.tv_sec));
        add(quint64(info.st_mtim.tv_nsec));
    }
    quint64 digest() { return XXH3_64bits_digest(&m_state); }

private:
    XXH3_state_t m_state;
};

QDataStream &operator<<(QDataStream &out, const SSHAnswer &answer) {
    out << answer.resolution.has_value() << answer.error;
    if (const auto &r = answer.resolution)
        out << r->host << r->hostName << r->user << qint32(r->port) << r->identityFiles << r->identitiesOnly
            << r->usesDefaultIdentities;
    return out;
}

QDataStream &operator>>(QDataStream &in, SSHAnswer &answer) {
    bool resolved = false;
    in >> resolved >> answer.error;
    answer.resolution.reset();
    if (resolved) {
        Resolution r;
        qint32 port = 22;
        in >> r.host >> r.hostName >> r.user >> port >> r.identityFiles >> r.identitiesOnly >>
            r.usesDefaultIdentities;
        r.port = int(port);
        answer.resolution = std::move(r);
    }
    return in;
}

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;
constexpr qsizetype headerSize = 4 + 4 + 8;
constexpr qsizetype checksumSize = 8;

} // namespace

AnswerCache::AnswerCache(QString folder) : m_folder(std::move(folder)) {}

QString AnswerCache::filePath() const {
    return m_folder + u'/' + fileName;
}

quint64 AnswerCache::keyFor(const SSHEnvironment &env, quint64 contentHash) {
    Hasher hash;
    hash.add(quint64(formatVersion));
    hash.add(contentHash);
    hash.add(env.homeDir);
    hash.addProgram(env.sshPath);
    const QStringList arguments = Resolver::configArguments(env);
    hash.add(arguments.join(u'\n'));
    // Without -F ssh also reads the system-wide configuration and what it includes.
    if (arguments.isEmpty()) {
        hash.addFile(u"/etc/ssh/ssh_config"_s);
        const QDir folder(u"/etc/ssh/ssh_config.d"_s);
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
            hash.addFile(folder.filePath(name));
    }
    return hash.digest();
}

QHash<QString, SSHAnswer> &AnswerCache::answersOf(quint64 key) {
    const auto known = m_answers.find(key);
    m_recent.removeOne(key);
    m_recent.append(key);
    if (known != m_answers.end())
        return *known;
    QHash<QString, SSHAnswer> answers;
    QFile file(filePath());
    if (!m_folder.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // The header first: a file of another configuration is not read further.
        const QByteArray header = file.read(headerSize);
        QDataStream in(header);
        quint32 fileMagic = 0, version = 0;
        quint64 fileKey = 0;
        in >> fileMagic >> version >> fileKey;
        if (in.status() == QDataStream::Ok && fileMagic == magic && version == formatVersion &&
            fileKey == key) {
            if (auto decoded = decode(header + file.readAll(), key))
                answers = std::move(*decoded);
        }
    }
    while (m_recent.size() > configurationsKept)
        m_answers.remove(m_recent.takeFirst());
    return *m_answers.insert(key, std::move(answers));
}

std::optional<SSHAnswer> AnswerCache::find(quint64 key, const QString &question) {
    const std::lock_guard guard(m_mutex);
    const QHash<QString, SSHAnswer> &answers = answersOf(key);
    const auto found = answers.constFind(question);
    if (found == answers.constEnd())
        return std::nullopt;
    return *found;
}

void AnswerCache::insert(quint64 key, const QHash<QString, SSHAnswer> &answers) {
    QByteArray bytes;
    {
        const std::lock_guard guard(m_mutex);
        QHash<QString, SSHAnswer> &known = answersOf(key);
        bool added = false;
        for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) {
            auto &slot = known[it.key()];
            added = added || slot != it.value();
            slot = it.value();
        }
        if (!added || m_folder.isEmpty())
            return;
        bytes = encode(key, known);
    }
    // Best effort: without the file the next start asks ssh again.
    try {
        if (!QDir().mkpath(m_folder))
            return;
        AtomicWriter::writeBytes(bytes, filePath(), 0600);
    } catch (const KeyloftError &) {
    }
}

QByteArray AnswerCache::encode(quint64 key, const QHash<QString, SSHAnswer> &answers) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << magic << formatVersion << key << quint64(answers.size());
    // Sorted, so that the same answers always make the same file.
    QStringList questions = answers.keys();
    std::sort(questions.begin(), questions.end());
    for (const QString &question : std::as_const(questions))
        out << question << answers.value(question);
    const quint64 checksum = XXH3_64bits(bytes.constData(), size_t(bytes.size()));
    out << checksum;
    return bytes;
}

std::optional<QHash<QString, SSHAnswer>> AnswerCache::decode(const QByteArray &bytes, quint64 key) {
    if (bytes.size() < headerSize + 8 + checksumSize)
        return std::nullopt;
    const qsizetype payloadSize = bytes.size() - checksumSize;
    {
        QDataStream tail(bytes.sliced(payloadSize));
        quint64 checksum = 0;
        tail >> checksum;
        if (checksum != XXH3_64bits(bytes.constData(), size_t(payloadSize)))
            return std::nullopt;
    }
    QDataStream in(bytes.first(payloadSize));
    in.setVersion(streamVersion);
    quint32 fileMagic = 0, version = 0;
    quint64 fileKey = 0, count = 0;
    in >> fileMagic >> version >> fileKey >> count;
    if (in.status() != QDataStream::Ok || fileMagic != magic || version != formatVersion || fileKey != key)
        return std::nullopt;
    QHash<QString, SSHAnswer> answers;
    // Each answer takes some bytes: a count larger than the file is damage, not a reservation.
    if (count > quint64(payloadSize))
        return std::nullopt;
    answers.reserve(qsizetype(count));
    for (quint64 index = 0; index < count; ++index) {
        QString question;
        SSHAnswer answer;
        in >> question >> answer;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        answers.insert(question, std::move(answer));
    }
    if (!in.atEnd())
        return std::nullopt;
    return answers;
}
