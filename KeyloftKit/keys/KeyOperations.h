#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "Askpass.h"
#include "KeyloftError.h"
#include "ProcessRunner.h"
#include "SSHEnvironment.h"
#include "SSHKey.h"

// The failure of a key operation, with the message the banners and sheets show.
class KeyOperationError : public KeyloftError {
public:
    enum class Kind {
        invalidName,      // payload: the message
        alreadyExists,    // payload: the file name
        toolFailed,       // payload: the message ("The operation failed." when empty)
        unexpectedPrompt, // payload: the prompt, trimmed
        notFound,         // payload: what is missing, e.g. "The private key"
        incorrectPassphrase,
        passphraseRequired,
        invalidPassphrase, // payload: the message (see passphraseProblem)
    };

    static KeyOperationError invalidName(const QString &message);
    // "A file named “<name>” already exists. Nothing was overwritten."
    static KeyOperationError alreadyExists(const QString &name);
    static KeyOperationError toolFailed(const QString &message);
    // "Stopped at an unexpected prompt: “<prompt>”"
    static KeyOperationError unexpectedPrompt(const QString &prompt);
    // "<what> wasn't found."
    static KeyOperationError notFound(const QString &what);
    // "Incorrect passphrase."
    static KeyOperationError incorrectPassphrase();
    // "This key needs its passphrase."
    static KeyOperationError passphraseRequired();
    // A new passphrase the tools can't take whole; the payload is the message.
    static KeyOperationError invalidPassphrase(const QString &message);

    Kind kind() const noexcept { return m_kind; }
    // The case's text as given to the factory; empty for the two passphrase cases.
    const QString &payload() const noexcept { return m_payload; }

    bool operator==(const KeyOperationError &other) const {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    KeyOperationError(Kind kind, QString payload, QString message);

    Kind m_kind;
    QString m_payload;
};

// A file-system step of a key operation that the system refused: creating ~/.ssh, moving,
// trashing, copying or writing a key file. Carries the path and the error number; the message
// names the file and gives the system's text for the error.
class KeyFileError : public KeyloftError {
public:
    enum class Kind { directoryNotCreated, moveFailed, trashFailed, copyFailed, writeFailed, removeFailed };

    static KeyFileError directoryNotCreated(const QString &path, int code);
    static KeyFileError moveFailed(const QString &path, int code);
    // `reason` is the platform's text; `code` may be 0 when the platform gave no number.
    static KeyFileError trashFailed(const QString &path, int code, const QString &reason);
    static KeyFileError copyFailed(const QString &path, int code);
    static KeyFileError writeFailed(const QString &path, int code);
    // "Couldn't remove “<path>”, left over from an earlier run: <reason>"
    static KeyFileError removeFailed(const QString &path, int code);

    Kind kind() const noexcept { return m_kind; }
    const QString &path() const noexcept { return m_path; }
    int code() const noexcept { return m_code; }

private:
    KeyFileError(Kind kind, QString path, int code, QString message);

    Kind m_kind;
    QString m_path;
    int m_code;
};

// The key types a user can create, with their labels and size choices.
class KeyType {
public:
    enum Value { ed25519, rsa, ecdsa };

    constexpr KeyType(Value value) : m_value(value) {}

    // ed25519, rsa, ecdsa: the order of the type tiles and the Settings picker.
    static QList<KeyType> allCases();
    // Exactly "ed25519", "rsa" or "ecdsa" (case-sensitive); none for any other text.
    static std::optional<KeyType> fromRawValue(QStringView rawValue);

    constexpr Value value() const { return m_value; }
    // The "defaultKeyType" setting's value and ssh-keygen's "-t" argument.
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "Ed25519", "RSA", "ECDSA".
    QString displayName() const;
    // The sizes offered; empty when the type has no size choice.
    QList<int> bitOptions() const;
    // The preselected size, and the size used when a request carries none.
    std::optional<int> defaultBits() const;
    // "id_" and the raw value.
    QString defaultFileName() const;

    friend constexpr bool operator==(KeyType, KeyType) = default;

private:
    Value m_value;
};

inline size_t qHash(KeyType type, size_t seed = 0) noexcept {
    return qHash(int(type.value()), seed);
}

// What the new-key sheet asks to create.
struct NewKeyRequest {
    KeyType type;
    // None for a type without size choice, or to use the type's default.
    std::optional<int> bits;
    // The private key's file name inside ~/.ssh; the public key adds ".pub".
    QString name;
    // Already trimmed; may be empty.
    QString comment;
    // Empty: the key is not protected.
    QString passphrase;
};

// All key work on one environment. Holds nothing but the environment (and a test's step hook),
// so two values on equal environments behave the same; every member may be called from any
// thread.
//
// The operations that run a tool block until it has finished (the application runs them on a
// thread pool); a stop request terminates the tool, which then counts as a failed run.
// Errors: KeyOperationError, KeyFileError for a refused file-system step, ProcessError from
// the runner (tool missing, time-out) and AskpassError when no askpass session can be set up.
//
// Passphrases go to the tools only through the askpass session: never in an argument, an
// environment variable, a log line or an error message. The session holds its own copy and
// wipes it when the run ends; these operations make no other copy.
class KeyOperations {
public:
    explicit KeyOperations(SSHEnvironment env) : m_env(std::move(env)) {}

    const SSHEnvironment &env() const { return m_env; }

    // "config", "known_hosts", "authorized_keys", "environment", "rc", "keyloft-managed.conf".
    static const QStringList &reservedFileNames();

    // The message of the first rule a proposed key file name breaks, or none. Looks at the
    // name only, never at the disk.
    static std::optional<QString> nameProblem(const QString &name);

    // Whether something exists in the ssh directory under the name or the name with ".pub"
    // (links followed: a dangling link counts as absent).
    bool nameIsTaken(const QString &name) const;

    // The type's default file name, or the first of it followed by "_2", "_3", ... that is
    // not taken.
    QString suggestedName(KeyType type) const;

    // "login@host" for the current user and this computer's host name without ".local".
    static QString defaultComment();
    // The same from given parts (the host name loses a trailing ".local", case-sensitively).
    static QString defaultComment(const QString &loginName, const QString &hostName);

    // Why a key comment can't be used, or none: ssh-keygen would write a line break into the
    // ".pub" file as a second line, so line breaks and other control characters are refused.
    static std::optional<QString> commentProblem(const QString &comment);

    // Why a new passphrase can't be used, or none. The askpass reader of ssh stops at the first
    // CR, LF or NUL and after 1023 bytes, so such a passphrase would silently be cut short:
    // "A passphrase can't contain line breaks." / "A passphrase can be at most 1023 bytes long."
    static std::optional<QString> passphraseProblem(const QString &passphrase);

    // --- Running the tools ---

    // Creates the key with ssh-keygen and returns its private key's path (<sshDir>/<name>;
    // the public key is beside it with ".pub"). The tool writes into a fresh private folder
    // inside ~/.ssh, and both files are then moved into place without replacing anything, so
    // no file this operation did not create is ever deleted or overwritten: a name taken in
    // the meantime throws alreadyExists. The private key gets mode 0600, the public 0644.
    // A passphrase passphraseProblem refuses throws invalidPassphrase before anything runs.
    QString create(const NewKeyRequest &request, std::stop_token stopToken = {}) const;

    // ssh-keygen -p. An empty newPassphrase removes the protection; oldPassphrase is only used
    // when the tool asks for it. A wrong one throws incorrectPassphrase; a new one that
    // passphraseProblem refuses throws invalidPassphrase before anything runs.
    //
    // The tool rewrites a copy in a fresh private folder beside the key (links resolved: a
    // link stays a link and its target gets the new content); the copy replaces the key only
    // after it opened with the new passphrase as the same key, with the key's mode. On any
    // failure the key is untouched, and the error carries the cause in the tool's own words.
    void changePassphrase(const QString &keyURL, const QString &oldPassphrase, const QString &newPassphrase,
                          std::stop_token stopToken = {}) const;

    // ssh-add. Without a passphrase (none) the first passphrase prompt is refused:
    // passphraseRequired; a wrong one: incorrectPassphrase. useKeychain passes the Keychain
    // option where this OpenSSH has one; elsewhere it changes nothing.
    void addToAgent(const QString &keyURL, const std::optional<QString> &passphrase, bool useKeychain,
                    std::stop_token stopToken = {}) const;

    // The "SHA256:" fingerprints of the keys in the agent; empty when it can't tell. Never throws.
    QSet<QString> agentFingerprints(std::stop_token stopToken = {}) const;

    // Creates env.sshDir and missing parents with mode 0700; an existing directory is left as
    // it is. Throws KeyFileError::directoryNotCreated.
    void ensureSSHDirectory() const;

    // One run of a tool that may prompt, with an askpass session around it that answers from
    // `rules`. Returns the finished run (a non-zero status is the caller's to judge); a
    // refused prompt throws incorrectPassphrase, passphraseRequired or unexpectedPrompt
    // whatever the exit status. Throws toolFailed without starting anything when
    // env.askpassExecutable is not the canonical absolute path of an executable file: the
    // tools start a bare name through PATH, and any program found there (or behind a link on
    // the way) would get the prompt.
    ProcessResult runTool(const QString &toolPath, const QStringList &arguments,
                          const QList<AskpassSession::Rule> &rules, double timeoutSeconds,
                          std::stop_token stopToken = {}) const;

    // The error for a failed run's standard error text: incorrectPassphrase when it reports a
    // wrong passphrase, else toolFailed with the text.
    static KeyOperationError toolFailure(const QString &standardError);

    // --- Key files ---

    // Writes the private key's ".pub" twin again from ssh-keygen -y, which needs the passphrase
    // of a protected key (passphraseRequired without one). For an OpenSSH-format key the line
    // is ssh-keygen's, with the comment the key holds; other formats hold no comment, so the
    // old file's is kept. The old ".pub" file goes to the Trash. Throws notFound("The private
    // key") for a key without one.
    // The new file is written beside first, so a failed write leaves the old one in place.
    void regeneratePublicKey(const SSHKey &key, const std::optional<QString> &passphrase,
                             std::stop_token stopToken = {}) const;

    // Sets the private key file's mode (links resolved) to 0600; the ".pub" file is left alone.
    // Throws toolFailed "Couldn't change permissions: <reason>".
    void fixPermissions(const SSHKey &key) const;

    // Gives both files the new name in the folder of the key's identity path and returns the
    // new identity path. Never replaces a file: a taken name throws alreadyExists. The new
    // names are made as hard links first and the old ones removed after (".pub" first), so a
    // run stopped at any step leaves at least one complete pair.
    QString rename(const SSHKey &key, const QString &newName) const;

    // Moves the private key file, then an existing ".pub" file, to the Trash. A file counts as
    // trashed only once it has left its place and is in a trash folder with a complete record
    // of where it came from; otherwise it is put back and trashFailed says why.
    void trash(const SSHKey &key) const;

    // Copies a private key (with its ".pub" twin when there is one) or a lone ".pub" file into
    // ~/.ssh under the same name, never replacing anything, and returns the imported key's
    // identity path. A private key without ".pub" gets one derived when that needs no passphrase.
    // When the ".pub" copy fails, the private copy made here is removed again.
    QString importKey(const QString &from, std::stop_token stopToken = {}) const;

    // --- After a crash ---

    // The QTemporaryDir template for the folder of dragged ".pub" copies:
    // "<temporary folder>/keyloft-drag-<pid>-XXXXXX", a form removeLeftovers knows.
    static QString dragFolderTemplate();

    // Removes what killed runs of Keyloft left behind: ".keyloft-new-<pid>-XXXXXX" folders in
    // env.sshDir (a killed create may have left a new private key there), askpass folders
    // "quillo.<pid>.XXXXXX" in AskpassSession::runtimeFolder() and drag folders
    // "keyloft-drag-<pid>-XXXXXX" in the temporary folder. Only folders of this user with
    // names of exactly these forms, and only when no process with that pid is alive (links and
    // plain files are never touched). Silent on success; throws
    // KeyFileError::removeFailed for the first entry that could not be removed (the others are
    // still removed). Meant for the application's start.
    static void removeLeftovers(const SSHEnvironment &env);

    // For tests: called between the steps of rename with the step's name ("linked private key",
    // "linked public key", "removed old public key"). A hook that throws stops the operation
    // right there, with no clean-up, as a kill would.
    using StepHook = std::function<void(const char *step)>;
    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }

private:
    void step(const char *name) const {
        if (m_stepHook)
            m_stepHook(name);
    }
    QString renameByMoving(const SSHKey &key, const QString &newName, const QString &newPrivate,
                           const QString &newPublic) const;
    void verifyChangedKey(const QString &changed, const QString &original, const QString &newPassphrase,
                          std::stop_token stopToken) const;

    SSHEnvironment m_env;
    StepHook m_stepHook;
};
