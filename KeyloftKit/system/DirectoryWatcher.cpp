#include "DirectoryWatcher.h"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include "SSHEnvironment.h"

namespace {

// IN_CLOSE_WRITE and IN_MODIFY catch an editor that saves in place, which a watcher of
// directory entries alone misses. IN_Q_OVERFLOW always comes and is reported like any event.
constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int addWatch(int fd, const QString &path) {
    return inotify_add_watch(fd, QFile::encodeName(path).constData(), watchedEvents);
}

} // namespace

DirectoryWatcher::DirectoryWatcher(QStringList paths, std::chrono::milliseconds latency, Handler handler,
                                   QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_latency(latency), m_handler(std::move(handler)) {
    setObjectName(SSHEnvironment::bundleIdentifier + QStringLiteral(".watcher"));
    m_window.setSingleShot(true);
    m_window.setTimerType(Qt::PreciseTimer);
    connect(&m_window, &QTimer::timeout, this, &DirectoryWatcher::onWindowEnded);

    if (m_paths.isEmpty())
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    for (const QString &path : std::as_const(m_paths)) {
        if (const int descriptor = addWatch(m_fd, path);
            descriptor >= 0 && !m_watched[descriptor].contains(path))
            m_watched[descriptor].append(path);
    }
    if (m_watched.isEmpty()) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DirectoryWatcher::readEvents);
}

DirectoryWatcher::~DirectoryWatcher() {
    stop();
}

void DirectoryWatcher::stop() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_window.stop();
    m_pending = false;
    if (m_fd < 0)
        return;
    // stop() may run inside the handler, that is inside the notifier's own signal.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_watched.clear();
}

void DirectoryWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    QList<int> replaced;
    while (m_fd >= 0) {
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // A broken descriptor would wake us forever; treat it as the end of watching.
            m_notifier->setEnabled(false);
            break;
        }
        if (count <= 0)
            break;
        changed = true;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= count;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                replaced.append(event.wd);
            offset += ssize_t(sizeof event) + ssize_t(event.len);
        }
    }
    for (const int descriptor : std::as_const(replaced))
        rewatch(descriptor);

    if (!changed)
        return;
    if (m_window.isActive())
        m_pending = true;
    else
        report();
}

void DirectoryWatcher::rewatch(int descriptor) {
    // The kernel watches the directory, not its path: a moved directory would keep being
    // watched under its new name, a deleted one not at all. Watch whatever now has the path.
    const QStringList paths = m_watched.take(descriptor);
    if (paths.isEmpty())
        return;
    inotify_rm_watch(m_fd, descriptor);
    for (const QString &path : paths) {
        if (const int again = addWatch(m_fd, path); again >= 0 && !m_watched[again].contains(path))
            m_watched[again].append(path);
    }
}

void DirectoryWatcher::onWindowEnded() {
    if (!m_pending)
        return;
    // The timer may be a little early; the handler never runs twice within one latency.
    const auto elapsed = std::chrono::nanoseconds(m_lastReport.nsecsElapsed());
    if (const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(m_latency - elapsed);
        remaining.count() > 0) {
        m_window.start(remaining);
        return;
    }
    report();
}

void DirectoryWatcher::report() {
    m_pending = false;
    m_lastReport.start();
    m_window.start(m_latency);
    if (m_handler)
        m_handler();
    if (isRunning()) // the handler may have stopped the watcher
        Q_EMIT changed();
}
