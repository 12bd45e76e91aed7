/*
 * Loads a fuzzed user config from a temporary home and checks that the blocks, options and
 * problems ConfigLoader reports agree with the files it says it read. The home is built once and
 * shared by the runs; an input is first filtered by the path characters it holds, then overwrites
 * only the user config.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ConfigLoader.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Makes the parent directories first, since QFile doesn't. The file is closed, and so flushed, on
// return, before the loader can read it.
void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(bytes) == bytes.size());
}

// A home directory made once: files that include each other, themselves, a directory, text
// that isn't UTF-8, the rules file and a chain deeper than the limit. The fuzzed input becomes
// ~/.ssh/config and may include any of them.
struct Fixture {
    // Deleted with its contents when the static fixture is destroyed at exit.
    QTemporaryDir dir;
    SSHEnvironment env;

    Fixture() {
        check(dir.isValid());
        env = SSHEnvironment::fixture(dir.path(), QStringLiteral("/bin/false"));
        env.homeDir = env.sshDir; // "~" and "%d" stay inside the fixture
        const QString ssh = env.sshDir;
        write(ssh + QStringLiteral("/a.conf"), "Host a\n  User a\n  Include b.conf\n");
        // Closes a loop with a.conf; the glob pulls in both files under sub.
        write(ssh + QStringLiteral("/b.conf"), "User b\nInclude a.conf sub/*\nMatch all\n  Port 2\n");
        write(ssh + QStringLiteral("/self"), "Include self\nHost s\n");
        write(ssh + QStringLiteral("/latin1"), "User caf\xe9\n");
        write(ssh + QStringLiteral("/crlf"), "Host c\r\n  User c\r\n");
        write(ssh + QStringLiteral("/sub/x"), "Host x\n  IdentityFile ~/.ssh/x\n");
        write(ssh + QStringLiteral("/sub/y"), "IdentityFile y\n");
        write(env.managedConfigURL, "Host managed\n  User m\n");
        QDir().mkpath(ssh + QStringLiteral("/dir"));
        // c1 includes c2 and so on up to c18, which names c19, a file that isn't made here.
        for (int depth = 1; depth <= 18; ++depth)
            write(ssh + QStringLiteral("/c%1").arg(depth),
                  QStringLiteral("User c%1\nInclude c%2\n").arg(depth).arg(depth + 1).toUtf8());
    }
};

const Fixture &fixture() {
    static const Fixture instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Only names inside the fixture: no absolute paths, no way up, and no glob that could walk
    // far (only "*" and "?" within one directory).
    QByteArray outside = bytes;
    // Taking out "sub/" first lets the one permitted directory through: "Include sub/x" goes on,
    // while "Include /x" still holds a slash and is skipped.
    if (outside.replace("sub/", "").contains('/'))
        return 0;
    if (bytes.contains("..") || bytes.contains('[') || bytes.contains('\\'))
        return 0;

    const Fixture &fx = fixture();
    write(fx.env.userConfigURL, bytes);
    const LoadedConfig loaded = ConfigLoader::load(fx.env);

    // The file was written just above, so it can't be missing; its text is held only when the
    // state is ok.
    check(loaded.userConfigState != ConfigText::State::missing);
    check(loaded.userConfig.has_value() == (loaded.userConfigState == ConfigText::State::ok));
    // The input may include the rules file, but that file must not be listed among the loaded
    // ones.
    check(!loaded.files.contains(fx.env.managedConfigURL));
    for (const ConfigBlock &block : loaded.blocks) {
        check(loaded.files.contains(block.file));
        const ConfigFile &file = loaded.files[block.file];
        if (block.headerLineIndex) {
            check(*block.headerLineIndex >= 0 && *block.headerLineIndex < file.lines.size());
            const auto &keyword = file.lines[*block.headerLineIndex].keyword();
            check(keyword == QStringLiteral("host") || keyword == QStringLiteral("match"));
        } else {
            // A global block without a header line is reported only when it holds options.
            check(!block.kind.isGlobal() || !block.options.isEmpty());
        }
        for (const BlockOption &option : block.options) {
            check(option.lineIndex >= 0 && option.lineIndex < file.lines.size());
            check(file.lines[option.lineIndex].keyword() == option.keyword());
            check(file.lines[option.lineIndex].arguments() == option.arguments());
        }
        // The include limit also bounds the enclosing kinds, so a file that includes itself can't
        // grow them without end.
        check(block.enclosingKinds.size() <= ConfigLoader::maxDepth);
    }
    for (const QString &problem : loaded.problems)
        check(problem.startsWith(QStringLiteral("Couldn't read ")) ||
              problem.startsWith(QStringLiteral("Includes nested too deeply at ")));
    // Nothing on disk changed in between, so a difference would mean that the result depends on
    // leftover state or an unstable file order.
    check(ConfigLoader::load(fx.env) == loaded);
    return 0;
}
