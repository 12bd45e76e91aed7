// The longest gap between the ticks of a 1 ms timer on the main thread: how long the window
// could answer nothing while the measured work ran.
#pragma once

#include <algorithm>
#include <cstdio>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = double(m_since.nsecsElapsed()) / 1e6;
            m_longest = std::max(m_longest, gap);
            // KEYLOFT_BENCH_TRACE prints each long gap with its time from the start.
            if (m_trace && gap >= 50)
                std::fprintf(stderr, "  stall of %.0f ms ending at %.0f ms\n", gap,
                             double(m_clock.nsecsElapsed()) / 1e6);
            m_since.restart();
        });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_since.start();
        m_timer.start();
    }
    // The gap up to now counts too: the last piece of work may have ended it.
    double stop() {
        m_longest = std::max(m_longest, double(m_since.nsecsElapsed()) / 1e6);
        m_timer.stop();
        return m_longest;
    }
    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    QElapsedTimer m_clock;
    double m_longest = 0;
    const bool m_trace = qEnvironmentVariableIsSet("KEYLOFT_BENCH_TRACE");
};
