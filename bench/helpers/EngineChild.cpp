// The fresh process of the benchmarks' cold rows: one piece of engine work, then exit.
//
//   keyloft-bench-engine start-only                   starts and exits: the floor of the others
//   keyloft-bench-engine load-config <home> <blocks>  ConfigLoader::load of the home's config;
//                                                     exits 0 when it holds that many blocks
//   keyloft-bench-engine scan-keys <ssh dir> <keys>   KeyStore::scan; exits 0 on that many keys
//   keyloft-bench-engine reload <root>                a reload (snapshot and both ssh -G
//                                                     analyses) of the temporary home under root
//
// Why a program of its own: the benchmark executables link the test support, and with it the
// whole window application (Qt Quick, WebEngine, Widgets), whose libraries alone cost a fresh
// process tens of milliseconds and about 50 MiB before main. A command-line use of the engine
// pays only the libraries the engine links (QtCore, libxxhash, the C++ runtime), and this program
// links nothing more, so a cold row pays those libraries and the engine's work, which is the very
// code of the warm rows (EngineWork.h and KeyloftKit, no copy). Nothing is left out that such a
// use pays. No QCoreApplication is made: the engine needs none (making one adds about 1 MiB and
// no time that shows beside the loading of QtCore). The window's own start, with every library it
// loads and the engine's work in it, is what BenchStartup measures.
#include <cstdlib>
#include <cstring>

#include <QFile>

#include "EngineWork.h"
#include "KeyStore.h"

int main(int argc, char **argv) {
    const auto is = [&](const char *mode, int arguments) {
        return argc == arguments + 2 && std::strcmp(argv[1], mode) == 0;
    };
    if (is("start-only", 0))
        return 0;
    if (is("load-config", 2)) {
        const LoadedConfig loaded =
            ConfigLoader::load(EngineWork::homeEnvironment(QFile::decodeName(argv[2])));
        return loaded.blocks.size() == std::atoll(argv[3]) ? 0 : 1;
    }
    if (is("scan-keys", 2)) {
        SSHEnvironment env;
        env.sshDir = QFile::decodeName(argv[2]);
        return KeyStore::scan(env).size() == std::atoll(argv[3]) ? 0 : 1;
    }
    if (is("reload", 1))
        return EngineWork::reload(EngineWork::wrappedHomeEnvironment(QFile::decodeName(argv[2]))) > 0 ? 0 : 1;
    return 2;
}
