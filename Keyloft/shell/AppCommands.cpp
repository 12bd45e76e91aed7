/*
 * Turns each menu or banner action into a call on the model, the undo stack, the file chooser or
 * the clipboard, and passes their change signals on as notifications for the QML properties. The
 * undo and chooser properties are read live from their sources when asked, while the copy flag is
 * cached and worked out again when the selection or the keys change. Actions check their own
 * conditions when they run, so they don't depend on the menus having disabled an item first.
 */
#include "AppCommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUndoStack>
#include <QWindow>

#include "AppModel.h"
#include "FileChooser.h"
#include "Opener.h"
#include "ShellText.h"

using namespace Qt::StringLiterals;

// The model is kept as a plain pointer and used unchecked, so it must outlive this object. The
// stack, opener and window are followed by QPointer and may go first.
AppCommands::AppCommands(AppModel *model, QUndoStack *undoStack, QObject *parent)
    : QObject(parent), m_model(model), m_undoStack(undoStack) {
    // Either change can alter the answer: another key is selected, or the selected one gains or
    // loses its public-key line.
    connect(m_model, &AppModel::selectedKeyIDChanged, this, &AppCommands::updateCanCopy);
    connect(m_model, &AppModel::keysChanged, this, &AppCommands::updateCanCopy);
    // Two loops, since a braced list needs one type: these signals carry a bool, the next two a
    // QString. undoChanged drops the argument, and QML reads all four undo properties again.
    for (auto signal : {&QUndoStack::canUndoChanged, &QUndoStack::canRedoChanged})
        connect(undoStack, signal, this, &AppCommands::undoChanged);
    for (auto signal : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(undoStack, signal, this, &AppCommands::undoChanged);
    connect(FileChooserState::instance(), &FileChooserState::openChanged, this,
            &AppCommands::choosingChanged);
    // No signal reports the state that already stands, so the first value is worked out here.
    updateCanCopy();
}

void AppCommands::setOpener(Opener *opener) {
    m_opener = opener;
}

void AppCommands::setWindow(QWindow *window) {
    m_window = window;
}

bool AppCommands::choosing() const {
    return FileChooser::isOpen();
}

bool AppCommands::canCopyPublicKey() const {
    return m_canCopy;
}

// Signals only a real change: moving from one key with a public-key line to another keeps the flag
// true and emits nothing.
void AppCommands::updateCanCopy() {
    const auto key = m_model->findKeyWithID(m_model->selectedKeyID());
    const bool can = key && key->publicKeyLine.has_value();
    if (can == m_canCopy)
        return;
    m_canCopy = can;
    emit canCopyPublicKeyChanged();
}

bool AppCommands::canUndo() const {
    return m_undoStack && m_undoStack->canUndo();
}
bool AppCommands::canRedo() const {
    return m_undoStack && m_undoStack->canRedo();
}

// The text is also empty for a command that was given none, so the title is then the bare word as
// well.
QString AppCommands::undoTitle() const {
    const QString text = m_undoStack ? m_undoStack->undoText() : QString();
    return text.isEmpty() ? u"Undo"_s : u"Undo "_s + text;
}

QString AppCommands::redoTitle() const {
    const QString text = m_undoStack ? m_undoStack->redoText() : QString();
    return text.isEmpty() ? u"Redo"_s : u"Redo "_s + text;
}

// Nothing opens beside a file chooser: it is modal.
void AppCommands::newKey() {
    if (FileChooser::isOpen())
        return;
    m_model->setShowNewKey(true);
}

// Needs no check for an open chooser as newKey() does: choose() itself turns down a second one.
void AppCommands::importKey() {
    // Returns at once: a screen reader's press on "Import…" gets its answer while the chooser is
    // still open. The chooser lives no longer than the model it answers.
    FileChoice choice;
    choice.title = u"Import SSH Key"_s;
    choice.acceptLabel = u"Import"_s;
    choice.message = u"Choose a private key (its .pub is copied too) or a .pub file."_s;
    choice.folder = m_model->env().homeDir;
    // SSH keys usually lie in ~/.ssh, which a listing of the home folder would otherwise leave
    // out.
    choice.showHidden = true;
    choice.window = m_window;
    // The callback holds the model, not this object, to match the context passed below: the answer
    // then depends on the model's life alone.
    AppModel *model = m_model;
    FileChooser::choose(choice, model, [model](const QString &path) { model->importKeyFrom(path); });
}

void AppCommands::copyPublicKey() {
    if (const auto key = m_model->findKeyWithID(m_model->selectedKeyID()); key && key->publicKeyLine)
        m_model->copyPublicKey(*key);
}

// A request already standing is left as it is; the window clears it once it moved the focus.
void AppCommands::findAddress() {
    if (m_model->focusRequest() != FocusField::filter)
        m_model->setFocusRequest(FocusField::filter);
}

// Only an equal request is left alone; one standing for the filter field is replaced by this one.
void AppCommands::testAHost() {
    if (m_model->focusRequest() != FocusField::testHost)
        m_model->setFocusRequest(FocusField::testHost);
}

void AppCommands::refresh() {
    m_model->scheduleRefresh(true);
}

void AppCommands::undo() {
    if (m_undoStack)
        m_undoStack->undo();
}

void AppCommands::redo() {
    if (m_undoStack)
        m_undoStack->redo();
}

// The label is the whole key, compared exactly, so a label reworded on its banner must be reworded
// here too. An unknown label does nothing.
void AppCommands::bannerAction(const QString &action) {
    if (action == u"Open File"_s)
        openInTextEditor(m_model->env().managedConfigURL);
    else if (action == u"Rebuild"_s)
        m_model->rebuildRulesFile();
    else if (action == u"Open in Editor"_s)
        openInTextEditor(m_model->env().userConfigURL);
    else if (action == u"Copy Lines"_s)
        copyIncludeLines();
    else if (action == u"Move to Top"_s)
        m_model->enableRules();
    else if (action == ShellText::repointAction())
        m_model->repairInterruptedRenames();
}

// Does nothing until setOpener() has been called, or once the opener is gone.
void AppCommands::openInTextEditor(const QString &path) {
    if (m_opener)
        m_opener->openInTextEditor(path);
}

void AppCommands::copyIncludeLines() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(ShellText::copyLines(m_model->env()));
    m_model->showBanner(ShellText::copiedLinesMessage());
}
