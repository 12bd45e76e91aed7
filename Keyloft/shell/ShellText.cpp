/*
 * Turns the engine's state, the Include line's state and a host test result into the wording,
 * colour names and rows that the window shows. The static functions work on plain values and hold
 * the wording; the const members near the end unpack the records they are given and pass the
 * values on. A host test goes from hostTestViewOf to hostTestView, which builds its fields with
 * keyLabel, matchedByText and connectsText and then joins them into one spoken line.
 */
#include "ShellText.h"

#include "AppModel.h"
#include "IncludeInstaller.h"
#include "KeyViews.h"
#include "OpenSSHTools.h"
#include "Resolver.h"
#include "SSHKey.h"

using namespace Qt::StringLiterals;

// The switch has no default, so a compiler can warn when a new State has no label; the return
// after it gives an empty string for a value outside the enum.
QString ShellText::pillLabel(State state) {
    switch (state) {
    case State::needsRepair:
    case State::configError:
        return u"CONFIG ERROR"_s;
    case State::readOnly:
        return u"READ ONLY"_s;
    case State::locked:
        return u"LOCKED"_s;
    case State::active:
        return u"RULES ACTIVE"_s;
    }
    return {};
}

// The names have to be entries of the ThemeColors table, because a name not found there gives an
// invalid colour.
QString ShellText::stateTint(State state) {
    switch (state) {
    case State::needsRepair:
    case State::configError:
        return u"red"_s;
    case State::readOnly:
    case State::locked:
        return u"amber"_s;
    case State::active:
        return u"green"_s;
    }
    return {};
}

// The Keychain flags matter only while the rules are active: keychainDefaults decides whether the
// part about passphrases appears at all, keychainSupport which of its two wordings is used.
QString ShellText::statusText(State state, bool keychainDefaults, bool keychainSupport) {
    switch (state) {
    case State::needsRepair:
        return u"Rules file needs repair"_s;
    case State::configError:
        return u"ssh reports an error in your config"_s;
    case State::readOnly:
        return u"Read-only — add an address to turn on rules"_s;
    case State::locked:
        return u"~/.ssh/config isn't writable"_s;
    case State::active:
        if (!keychainDefaults)
            return u"Rules active in ~/.ssh/config"_s;
        // Without a Keychain the rules file asks AddKeysToAgent instead.
        return keychainSupport ? u"Rules active · passphrases in macOS Keychain"_s
                               : u"Rules active · keys added to ssh-agent on first use"_s;
    }
    return {};
}

// At most one row comes from the state; the three after it depend only on their own arguments, so
// they can join any state. With active, misplacedLine 12 and two missing addresses, the list is
// misplaced, then missingKeys.
QList<ShellText::BannerLine> ShellText::banners(State state, const QString &message, int misplacedLine,
                                                qsizetype missingKeyAddresses,
                                                const QStringList &interruptedRenames) {
    QList<BannerLine> rows;
    switch (state) {
    // The message is joined with + rather than filled in by arg, so a percent sign in it stays as
    // it is.
    case State::needsRepair:
        rows.append({u"repair"_s,
                     u"build"_s,
                     u"amber"_s,
                     u"The rules file was edited by hand and can't be read ("_s + message +
                         u"). Keys still work; address editing is paused."_s,
                     {u"Open File"_s, u"Rebuild"_s}});
        break;
    case State::configError:
        rows.append({u"configError"_s,
                     u"report"_s,
                     u"red"_s,
                     u"Your SSH config has an error, so changes can't be checked: "_s + message,
                     {u"Open in Editor"_s}});
        break;
    case State::locked:
        rows.append({u"locked"_s,
                     u"lock"_s,
                     u"amber"_s,
                     u"~/.ssh/config isn't writable. Add these lines at its top to turn on address rules."_s,
                     {u"Copy Lines"_s}});
        break;
    case State::readOnly:
    case State::active:
        break;
    }
    if (misplacedLine > 0)
        rows.append(
            {u"misplaced"_s,
             u"vertical_align_top"_s,
             u"amber"_s,
             u"The app's Include line is on line %1, inside another rule, so it only applies there."_s.arg(
                 misplacedLine),
             {u"Move to Top"_s}});
    if (missingKeyAddresses > 0)
        rows.append(
            {u"missingKeys"_s,
             u"key_off"_s,
             u"amber"_s,
             u"%1 address(es) use a key file that no longer exists. Drag them to another key or unassign them."_s
                 .arg(missingKeyAddresses),
             {}});
    // The joined renames are filled in after the count, so that a "%1" inside a path is not taken
    // for a place marker. A single rename goes into its own sentence, without a count.
    if (!interruptedRenames.isEmpty())
        rows.append(
            {u"interruptedRename"_s,
             u"build"_s,
             u"amber"_s,
             interruptedRenames.size() == 1
                 ? u"The rename of %1 was cut short: its addresses still name the old, missing file."_s.arg(
                       interruptedRenames.first())
                 : u"%1 key renames were cut short (%2): their addresses still name the old, missing files."_s
                       .arg(interruptedRenames.size())
                       .arg(interruptedRenames.join(u"; "_s)),
             {repointAction()}});
    return rows;
}

// The pill says what the Config Matrix card's badge says while loading.
QString ShellText::loadingPillLabel() {
    return KeyViews::loadingBadge().text;
}
QString ShellText::loadingTint() {
    return KeyViews::loadingBadge().tint;
}

// The marker comes first and the Include line under it, each ended by a line feed, so that lines
// pasted above existing ones don't run into the first of them.
QString ShellText::copyLines(const SSHEnvironment &env) {
    return IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(env) + u'\n';
}

QString ShellText::copiedLinesMessage() {
    return u"Copied. Paste them at the very top of your SSH config."_s;
}

QString ShellText::trashTitle(const QString &keyName) {
    return u"Move “"_s + keyName + u"” to the Trash?"_s;
}

// A count of 1 gives "1 address will", 3 gives "3 addresses will". Zero or less leaves addresses
// out of the message.
QString ShellText::trashMessage(qsizetype addressCount) {
    if (addressCount <= 0)
        return u"Both key files go to the Trash, where you can still recover them."_s;
    return u"%1 address%2 will become unassigned. The files go to the Trash, where you can still recover them."_s
        .arg(addressCount)
        .arg(addressCount == 1 ? QString() : u"es"_s);
}

QString ShellText::hostInput(const QString &typed) {
    return typed.trimmed();
}

QString ShellText::hostTestTitle(const QString &input, const std::optional<QString> &host) {
    return host ? *host : input;
}

// An empty home folder would match every absolute path, so it and "/" shorten nothing. The slash
// in the prefix test keeps similar names out: with the home /home/ann, /home/ann/.ssh/id becomes
// ~/.ssh/id, while /home/anna/id stays as it is.
QString ShellText::abbreviatedPath(const QString &path, const QString &homeDir) {
    if (homeDir.isEmpty() || homeDir == u"/"_s)
        return path;
    if (path == homeDir)
        return u"~"_s;
    if (path.startsWith(homeDir + u'/'))
        return u'~' + path.mid(homeDir.size());
    return path;
}

QString ShellText::keyLabel(const std::optional<QString> &path, const SSHKey *key, const QString &homeDir) {
    if (!path)
        return u"—"_s;
    if (!key)
        return abbreviatedPath(*path, homeDir);
    const QString detail =
        key->fingerprint ? key->fingerprint->left(18) + u'…' : key->algorithm.displayName();
    return key->name + u"  ("_s + detail + u')';
}

// The user git on example.com at port 22 gives "example.com:22 as git"; without a user the text
// ends after the port.
QString ShellText::connectsText(const Resolution &resolution) {
    QString text = resolution.hostName + u':' + QString::number(resolution.port);
    if (!resolution.user.isEmpty())
        text += u" as "_s + resolution.user;
    return text;
}

QString ShellText::matchedByText(const QString &pattern) {
    return u"matched by "_s + pattern;
}

QString ShellText::noRuleText() {
    return u"No rule — ssh tries its default keys (id_ed25519, id_rsa, …) and anything in your agent."_s;
}

QString ShellText::withShortcut(const QString &tip, const QString &keys) {
    return tip + u" ("_s + keys + u')';
}

ShellText::HostTestView
ShellText::hostTestView(const HostTestResult &result,
                        const std::function<std::optional<SSHKey>(const QString &)> &lookup,
                        const QString &homeDir) {
    HostTestView view;
    view.title = hostTestTitle(result.input, result.host);
    view.error = result.error.value_or(QString());
    // Without a resolution only title, error and spoken are filled; the other fields keep their
    // defaults.
    if (!result.resolution) {
        view.spoken = view.error;
        return view;
    }
    const Resolution &resolution = *result.resolution;
    view.hasResolution = true;
    view.usesDefaultIdentities = resolution.usesDefaultIdentities;
    // The optional key has to stay alive here while keyLabel reads it through the pointer. Without
    // a path there is no lookup.
    const auto label = [&](const std::optional<QString> &path) {
        const std::optional<SSHKey> key = path ? lookup(*path) : std::nullopt;
        return keyLabel(path, key ? &*key : nullptr, homeDir);
    };
    const QStringList &files = resolution.identityFiles;
    // An empty list gives the label for no path, "—". The loop below starts at 1 because the first
    // file is already shown here.
    view.keyLabel = label(files.isEmpty() ? std::nullopt : std::optional(files.first()));
    if (result.matchedAddress)
        view.matchedBy = matchedByText(result.matchedAddress->pattern.text());
    QStringList others;
    for (qsizetype i = 1; i < files.size(); ++i)
        others << label(files.at(i));
    view.alsoOffers = others.join(u'\n');
    view.connects = connectsText(resolution);

    QStringList spoken;
    if (!view.error.isEmpty())
        spoken << view.error;
    // In speech the sentence about default keys replaces the key and the other files, although
    // keyLabel and alsoOffers are filled in either case.
    if (view.usesDefaultIdentities) {
        spoken << noRuleText();
    } else {
        spoken << u"Key "_s + view.keyLabel + (view.matchedBy.isEmpty() ? QString() : u", "_s + view.matchedBy);
        if (!others.isEmpty())
            spoken << u"Also offers "_s + others.join(u", "_s);
    }
    spoken << u"Connects "_s + view.connects;
    // The join below puts a full stop between sentences, so a sentence's own is cut first:
    // noRuleText ends with one and would otherwise give "agent.. Connects".
    for (QString &sentence : spoken)
        if (sentence.endsWith(u'.'))
            sentence.chop(1);
    view.spoken = spoken.join(u". "_s);
    return view;
}

bool ShellText::keychainSupport() const {
    return OpenSSHTools::hasKeychainSupport();
}

QString ShellText::status(const EngineState &state, bool keychainDefaults, bool loaded) const {
    if (!loaded)
        return loadingStatusText();
    return statusText(state.kind(), keychainDefaults, OpenSSHTools::hasKeychainSupport());
}

QVariantList ShellText::bannerRows(const EngineState &state, const IncludeStateRecord &include,
                                   int missingKeyAddresses, const QStringList &interruptedRenames) const {
    // A 0 tells banners that nothing is misplaced, so the line number is passed on for that one
    // kind only.
    const int line = include.state().kind == IncludeState::Kind::misplaced ? include.line() : 0;
    QVariantList rows;
    for (const BannerLine &banner :
         banners(state.kind(), state.message(), line, missingKeyAddresses, interruptedRenames))
        rows.append(QVariantMap{{u"id"_s, banner.id},
                                {u"glyph"_s, banner.glyph},
                                {u"tint"_s, banner.tint},
                                {u"text"_s, banner.text},
                                {u"actions"_s, banner.actions}});
    return rows;
}

// A variant of another type, an empty one included, or a null model gives an empty map instead of
// a view full of defaults.
QVariantMap ShellText::hostTestViewOf(const QVariant &value, AppModel *model) const {
    if (value.metaType() != QMetaType::fromType<HostTestResult>() || !model)
        return {};
    // The lambda holds the bare model pointer, which is enough because the lookup is called only
    // before hostTestView returns.
    const auto view = hostTestView(
        value.value<HostTestResult>(), [model](const QString &path) { return model->findKeyWithID(path); },
        model->env().homeDir);
    return {{u"title"_s, view.title},
            {u"error"_s, view.error},
            {u"hasResolution"_s, view.hasResolution},
            {u"usesDefaultIdentities"_s, view.usesDefaultIdentities},
            {u"noRuleText"_s, noRuleText()},
            {u"keyLabel"_s, view.keyLabel},
            {u"matchedBy"_s, view.matchedBy},
            {u"alsoOffers"_s, view.alsoOffers},
            {u"connects"_s, view.connects},
            {u"spoken"_s, view.spoken}};
}
