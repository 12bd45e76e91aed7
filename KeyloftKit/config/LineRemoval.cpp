/*
 * Collects, file by file, the line indexes to delete for one identity path, then turns them into
 * edits that carry each line's text. Blocks are judged one at a time, and their results are merged
 * per file, since several blocks can stand in the same one.
 */
#include "LineRemoval.h"

#include <algorithm>
#include <set>

#include "ConfigLoader.h"
#include "IncludeInstaller.h"
#include "Text.h"

using namespace Qt::StringLiterals;

bool LineRemovalPlan::isEmpty() const {
    return std::all_of(edits.begin(), edits.end(), [](const FileEdit &edit) { return edit.lines.isEmpty(); });
}

size_t qHash(const LineRemovalPlan::FileEdit &edit, size_t seed) noexcept {
    return qHashMulti(seed, edit.fileURL, edit.lines);
}

size_t qHash(const LineRemovalPlan &plan, size_t seed) noexcept {
    return qHashMulti(seed, plan.identityPath, plan.edits);
}

namespace LineRemoval {

LineRemovalPlan plan(const QString &identityPath, bool deleteEmptyBlocks, const SSHEnvironment &env) {
    const LoadedConfig config = ConfigLoader::load(env);
    QStringList order;
    // The sets keep indexes ascending and free of duplicates, as FileEdit promises; the hash has
    // no useful order, so the file order is kept separately in the list above.
    QHash<QString, std::set<qsizetype>> deletions;

    for (const ConfigBlock &block : config.blocks) {
        const auto file = config.files.constFind(block.file);
        if (file == config.files.constEnd())
            continue;
        std::set<qsizetype> set;
        bool onlyIdentitiesOnly = true;
        for (const BlockOption &option : block.options) {
            const bool matches = option.keyword() == u"identityfile"_s && option.line().argumentCount() > 0 &&
                                 env.expandIdentityPath(option.line().argument(0)) == identityPath;
            // An IdentityFile for a different key also clears the flag, so a block that still
            // names another key is never deleted whole.
            if (matches)
                set.insert(option.lineIndex);
            else if (option.keyword() != u"identitiesonly"_s)
                onlyIdentitiesOnly = false;
        }
        if (set.empty())
            continue;

        // Only Host blocks can go whole; a Match block or global options lose just the matching
        // IdentityFile lines.
        if (deleteEmptyBlocks && block.kind.isHost() && block.headerLineIndex && onlyIdentitiesOnly) {
            const qsizetype header = *block.headerLineIndex;
            set.insert(header);
            qsizetype last = header;
            for (const BlockOption &option : block.options) {
                set.insert(option.lineIndex);
                last = std::max(last, option.lineIndex);
            }
            // Comments and blank lines between the header and the last option go too; those after
            // the last option stay.
            for (qsizetype i = header; i <= last; ++i) {
                if (!file->lines[i].keyword())
                    set.insert(i);
            }
            // The comments that introduce the block go with it, and one blank line above them;
            // the marker comment and anything above it always stay.
            qsizetype i = header - 1;
            // The loop leaves i on the first line it did not take, or at -1 when it ran past the
            // top of the file.
            for (; i >= 0; --i) {
                const QString raw = file->lines[i].raw();
                if (raw == IncludeInstaller::marker() || !Text::trimmedBlanks(raw).startsWith(u'#'))
                    break;
                set.insert(i);
            }
            if (i >= 0 && Text::trimmedBlanks(file->lines[i].raw()).isEmpty())
                set.insert(i);
        }

        if (!deletions.contains(block.file))
            order.append(block.file);
        deletions[block.file].insert(set.begin(), set.end());
    }

    LineRemovalPlan result{identityPath, {}};
    for (const QString &path : order) {
        const ConfigFile &file = config.files[path];
        LineRemovalPlan::FileEdit edit{file.url, {}};
        for (qsizetype index : deletions[path])
            edit.lines.append({index, file.lines[index].raw()});
        result.edits.append(std::move(edit));
    }
    return result;
}

} // namespace LineRemoval
