#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUndoCommand>
#include <QUuid>

#include "Address.h"

// The pure list work behind the window's address edits: each builds the new list that one
// edit commits, so a table test reaches it without a model.
namespace AddressEdits {

// Undo action names, one per kind of edit; the Edit menu shows them.
inline const QString deleteAddress = QStringLiteral("Delete Address");
inline const QString deleteAddresses = QStringLiteral("Delete Addresses");
inline const QString assignAddress = QStringLiteral("Assign Address");
inline const QString unassignAddress = QStringLiteral("Unassign Address");
inline const QString addAddress = QStringLiteral("Add Address");
inline const QString editAddress = QStringLiteral("Edit Address");
inline const QString createAlias = QStringLiteral("Create Alias");
inline const QString renameKey = QStringLiteral("Rename Key");

// The list without the addresses whose ids are in the set, the others in their order.
QList<Address> deleting(const QList<Address> &addresses, const QSet<QUuid> &ids);

// The list with every listed address given the key (none unassigns); unknown ids are ignored.
QList<Address> assigning(QList<Address> addresses, const QSet<QUuid> &ids,
                         const std::optional<QString> &keyID);

// The list with one address replaced by the one of the same id; unchanged when there is none.
QList<Address> updating(QList<Address> addresses, const Address &address);

// Every address of `keyID` pointed at `newKeyID`.
QList<Address> repointing(QList<Address> addresses, const QString &keyID, const QString &newKeyID);

struct AddResult {
    QList<Address> addresses;
    // One per refused entry, in input order: its text, ": " and the reason.
    QStringList failures;
    // The inputs of those entries, in the same order.
    QStringList refusedInputs;
    // The patterns the text adds or gives the key that match every host ("*", "?*"), each once.
    QStringList everyHost;
    // The entries taken (added, given the key, or already there).
    qsizetype accepted = 0;
};

// Whether the pattern matches every host: stars only, or stars and one "?" (a host has at
// least one character).
bool matchesEveryHost(const HostPattern &pattern);

// A paste or drop read before it is added. A text of several lines where a line starts with
// an ssh config keyword and a value ("Host *", "  User deploy") is a config block pasted by
// mistake: those lines are left out, since their words would become addresses ("Host", "*",
// "User", ...). Everything else is split at blanks as typed text is.
struct PastePlan {
    QString text;               // what is left to add
    QStringList configKeywords; // the keywords of the lines left out, as written, each once
    bool operator==(const PastePlan &) const = default;
};
PastePlan planPaste(const QString &text);

// What to ask before an add goes ahead; none when it can go ahead unasked.
struct PasteQuestion {
    QString title;
    QString message;
    QString confirmLabel; // empty when there is nothing left to add: the message only informs
    bool operator==(const PasteQuestion &) const = default;
};
// `result` is the add of the plan's text; `keyName` the name of the key the entries get (none
// for an add without a key). Adding "*" with a key asks; a config block asks while entries are
// left, else only says so.
std::optional<PasteQuestion> pasteQuestion(const PastePlan &plan, const AddResult &result,
                                           const std::optional<QString> &keyName);

// Adds the entries of typed or pasted text: an existing pattern takes the key (when one is
// given), a new one is appended with the entry's port. Patterns are looked up by hash, so a
// long paste into a long list stays linear.
AddResult adding(const QList<Address> &addresses, const QString &text, const std::optional<QString> &keyID);

// One edit (the change from `before` to `after`) made again on a list read afresh: the
// addresses it removed are removed, the ones it changed or added replace or join the fresh ones.
QList<Address> rebased(QList<Address> fresh, const QList<Address> &before, const QList<Address> &after);

// The same, refused (none) when the edit no longer applies to the fresh list: an address it
// changes or removes was changed there, or one it changes was removed there, or it adds a
// pattern that the fresh list gives to another key. The same edit made there too (an address
// changed alike, removed there as well, added alike) is taken as it is. Distinct edits of
// distinct addresses always apply.
std::optional<QList<Address>> rebasedIfApplies(const QList<Address> &fresh, const QList<Address> &before,
                                               const QList<Address> &after);

// Whether two lists hold the same addresses, field for field, in any order.
bool sameAddresses(const QList<Address> &a, const QList<Address> &b);

// A name the alias sheet will accept for a second name of `address` that uses the key named
// `keyName` (none when the key is gone): base "-" suffix, numbered from 2 while taken. Empty
// when no such name can be made (a wildcard base, one too long).
QString suggestedAliasName(const Address &address, const std::optional<QString> &keyName,
                           const QList<Address> &addresses);

// The error banner for an alias name, or none when `name` makes a new, non-wildcard pattern.
std::optional<QString> aliasNameProblem(const QString &name, const QList<Address> &addresses);

// The alias of `address` under the (accepted) name, using the target key.
Address aliasAddress(const Address &address, const QString &name, const QString &targetKeyID);

} // namespace AddressEdits

// One undo step of an address edit. It holds the lists before and after the edit and hands the
// change between them (after to before for undo, before to after for redo) to the model's one
// edit path, which makes it on the list as it stands, without registering anything: a command
// pushed onto QUndoStack is redone at once, so the first redo does nothing (the edit is already
// applied), and a step whose commit is refused, held back or changes nothing drops itself.
class AddressEditCommand : public QUndoCommand {
public:
    enum class Direction { undo, redo };
    // Returns whether the change was applied.
    using Commit = std::function<bool(const QList<Address> &from, const QList<Address> &to,
                                      const QString &actionName, Direction direction)>;

    AddressEditCommand(QList<Address> before, QList<Address> after, const QString &actionName, Commit commit);

    void undo() override;
    void redo() override;

    // Whether this step is the edit from `before` to `after`.
    bool isEdit(const QList<Address> &before, const QList<Address> &after) const {
        return m_before == before && m_after == after;
    }

private:
    QList<Address> m_before;
    QList<Address> m_after;
    Commit m_commit;
    bool m_pushed = false;
};
