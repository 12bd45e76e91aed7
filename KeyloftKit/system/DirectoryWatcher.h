#pragma once

#include <chrono>
#include <functional>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;

// Reports changes inside a set of directories (not their subdirectories): entries created,
// deleted, renamed, written (also in place), closed after writing, or given new attributes,
// a watched directory itself removed or moved, and a lost-events overflow.
//
// Threading: the watcher belongs to the thread that creates it, which must run a Qt event
// loop; the kernel's events are read there and the handler is called there, and so is the
// changed() signal emitted. Call stop() and destroy the watcher on that thread too, and not
// from inside the handler (stop() there is fine; use deleteLater() to drop it).
//
// Events are coalesced: the first change after a quiet spell is reported at once, later ones
// at the end of the latency window, so the handler runs at most once per `latency`.
// After stop() it never runs again.
class DirectoryWatcher : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void()>;

    // Never fails: without paths, or when the kernel refuses, the watcher reports nothing.
    // A path that cannot be watched (missing, not a directory) is left out silently.
    DirectoryWatcher(QStringList paths, std::chrono::milliseconds latency, Handler handler,
                     QObject *parent = nullptr);
    ~DirectoryWatcher() override;

    // The directories as given, in the caller's order.
    const QStringList &paths() const noexcept { return m_paths; }
    std::chrono::milliseconds latency() const noexcept { return m_latency; }
    // Whether the kernel's event source is open: false without paths, on failure, after stop().
    bool isRunning() const noexcept { return m_fd >= 0; }

    // Stops watching and drops any change still waiting for its window. Safe to repeat.
    void stop();

Q_SIGNALS:
    // Emitted right after the handler, for every batch it is called for.
    void changed();

private:
    void readEvents();
    void rewatch(int descriptor);
    void onWindowEnded();
    void report();

    QStringList m_paths;
    std::chrono::milliseconds m_latency;
    Handler m_handler;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QStringList> m_watched; // watch descriptor -> the paths it stands for
    QTimer m_window;
    QElapsedTimer m_lastReport;
    bool m_pending = false;
};
