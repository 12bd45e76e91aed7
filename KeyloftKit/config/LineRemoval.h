#pragma once

#include <QList>
#include <QString>

#include "ExternalRules.h"
#include "SSHEnvironment.h"

// Which lines of which of the user's files go when a key that no longer exists is taken out of
// the configuration: its IdentityFile lines and, on request, the Host blocks they leave empty.
struct LineRemovalPlan {
    struct FileEdit {
        QString fileURL;
        QList<ExternalRule::Line> lines; // ascending by index, no index twice

        bool operator==(const FileEdit &) const = default;
    };

    QString identityPath;  // as passed in
    QList<FileEdit> edits; // in the order of each file's first matching block

    bool isEmpty() const;
    bool operator==(const LineRemovalPlan &) const = default;
};

size_t qHash(const LineRemovalPlan::FileEdit &edit, size_t seed = 0) noexcept;
size_t qHash(const LineRemovalPlan &plan, size_t seed = 0) noexcept;

namespace LineRemoval {

// Reads the user's configuration afresh and plans; writes nothing, never fails.
LineRemovalPlan plan(const QString &identityPath, bool deleteEmptyBlocks, const SSHEnvironment &env);

} // namespace LineRemoval
