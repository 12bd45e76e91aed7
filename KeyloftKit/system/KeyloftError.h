#pragma once

#include <exception>

#include <QByteArray>
#include <QString>

// Every operation of the engine that can fail throws a subclass of KeyloftError:
// one class per error family, each carrying its case and the message the user sees.
//
//   class ProcessError : public KeyloftError {
//   public:
//       enum class Kind { launchFailed, timedOut };
//       static ProcessError timedOut(const QString &program);
//       Kind kind() const { return m_kind; }
//       ...
//   };
//
// Callers that only show the failure catch KeyloftError and display message().
// Pure parsers of outside text never throw; they return std::optional or a result.
class KeyloftError : public std::exception {
public:
    explicit KeyloftError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    // The user-facing text of this failure.
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
