/*
 * Opens one file chooser at a time and hands the chosen path to a callback later, from the event
 * loop. choose() sends a request over D-Bus when the desktop portal is running and otherwise
 * builds Qt's widget dialog; a portal call that fails also falls back to that dialog. Both ways
 * share a process-wide count of open choosers, which isOpen() reads and whose changes between none
 * and some are signalled through FileChooserState. The context object decides whether an answer is
 * still wanted: once it is gone, the callback is not run.
 */
#include "FileChooser.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <utility>

#include "ThemeColors.h"

using namespace Qt::StringLiterals;

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;

// A count rather than a flag, because a failed portal request and the dialog replacing it overlap
// for a moment.
int openChoosers = 0;

// Signals only when the count leaves or reaches zero: 0 to 1 and 1 to 0 emit, while 1 to 2 and
// back to 1 stay silent.
void countOpen(int delta) {
    const bool wasOpen = openChoosers > 0;
    openChoosers += delta;
    if (wasOpen != (openChoosers > 0))
        Q_EMIT FileChooserState::instance()->openChanged();
}

// The window a chooser is modal to: the one the caller named, else the one with the focus.
QWindow *ownerOf(const FileChoice &choice) {
    return choice.window ? choice.window.data() : QGuiApplication::focusWindow();
}

// One portal request: it waits for the Request object's Response signal, then ends itself.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    // Counts as open from construction, before the portal has shown anything, so a second choose()
    // is refused at once. The destructor gives the count back, so each way of ending must lead to
    // deleteLater().
    PortalRequest(FileChoice choice, QObject *context, FileChooser::Done done)
        : m_choice(std::move(choice)), m_context(context), m_done(std::move(done)) {
        countOpen(1);
    }
    ~PortalRequest() override { countOpen(-1); }

    void start() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The portal names its Request object after our unique name and the token; listening
        // before the call means a quick answer cannot arrive unheard.
        const QString token = u"keyloft%1"_s.arg(QRandomGenerator::system()->generate());
        // Drops the leading colon and replaces the dots, as the portal does: ":1.42" becomes
        // "1_42", and the path ends in "/request/1_42/" and the token.
        QString sender = bus.baseService().mid(1);
        sender.replace(u'.', u'_');
        m_requestPath = u"%1/request/%2/%3"_s.arg(portalPath, sender, token);
        listen(m_requestPath);

        QVariantMap options{{u"handle_token"_s, token}, {u"modal"_s, true}};
        if (!m_choice.acceptLabel.isEmpty())
            options.insert(u"accept_label"_s, m_choice.acceptLabel);
        // The portal takes this folder as bytes in the file system's encoding with a closing zero
        // byte, not as a string.
        if (!m_choice.folder.isEmpty())
            options.insert(u"current_folder"_s, QByteArray(QFile::encodeName(m_choice.folder) + '\0'));
        if (m_choice.save && !m_choice.fileName.isEmpty())
            options.insert(u"current_name"_s, m_choice.fileName);
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, u"org.freedesktop.portal.FileChooser"_s,
                                           m_choice.save ? u"SaveFile"_s : u"OpenFile"_s);
        // The portal's chooser stays above our window and modal to it where it can name it.
        QString parentWindow;
        // Only an X11 window can be named by its id, written in hexadecimal: id 255 gives
        // "x11:ff". On other platforms the parent stays unnamed.
        if (QWindow *owner = ownerOf(m_choice); owner && QGuiApplication::platformName() == u"xcb")
            parentWindow = u"x11:%1"_s.arg(owner->winId(), 0, 16);
        call << parentWindow << m_choice.title << options;
        // A portal that goes away answers nothing: the request ends as a cancel would.
        auto *watcher =
            new QDBusServiceWatcher(portalService, bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            unlisten();
            deleteLater();
        });
        // The reply to this call only names the Request object; the user's choice comes later
        // through onResponse().
        auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *finished;
            if (reply.isError()) {
                // A portal without a file chooser of its own: the widget dialog instead.
                unlisten();
                // The dialog is counted before this request is deleted, so the count goes 1, 2, 1
                // and the views see no gap between the two.
                if (m_context)
                    FileChooser::openDialog(m_choice, m_context, m_done);
                deleteLater();
                return;
            }
            // Older portals choose the path themselves.
            if (const QString path = reply.value().path(); path != m_requestPath) {
                // unlisten() reads m_requestPath, so the old path must be dropped before the new
                // one is stored.
                unlisten();
                m_requestPath = path;
                listen(m_requestPath);
            }
        });
    }

private Q_SLOTS:
    // The request is spent after one answer, whatever it says. deleteLater() leaves it alive, and
    // still counted as open, while the callback runs.
    void onResponse(uint response, const QVariantMap &results) {
        unlisten();
        deleteLater();
        // Zero means the user chose; other values mean a cancel or another end, and the callback
        // is not run.
        if (response != 0 || !m_context)
            return;
        const QStringList uris = results.value(u"uris"_s).toStringList();
        if (uris.isEmpty())
            return;
        const QUrl url(uris.constFirst());
        if (url.isLocalFile())
            m_done(url.toLocalFile());
    }

private:
    // The old-style SLOT() text must match onResponse's signature, as QtDBus looks the slot up by
    // name at run time. unlisten() has to repeat the same arguments to remove the connection.
    void listen(const QString &path) {
        QDBusConnection::sessionBus().connect(portalService, path, u"org.freedesktop.portal.Request"_s,
                                              u"Response"_s, this, SLOT(onResponse(uint, QVariantMap)));
    }
    void unlisten() {
        QDBusConnection::sessionBus().disconnect(portalService, m_requestPath,
                                                 u"org.freedesktop.portal.Request"_s, u"Response"_s, this,
                                                 SLOT(onResponse(uint, QVariantMap)));
    }

    FileChoice m_choice;
    // Empties itself when the context is destroyed. A null context therefore never gets an answer.
    QPointer<QObject> m_context;
    FileChooser::Done m_done;
    QString m_requestPath;
};

} // namespace

bool FileChooser::portalRuns() {
    if (qEnvironmentVariable("KEYLOFT_FILE_CHOOSER") == u"widgets")
        return false;
    // The interface is null without a connection, so the checks must stay in this order. Only a
    // portal already on the bus counts; one that could merely be started does not.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(portalService).value();
}

FileChooserState *FileChooserState::instance() {
    static FileChooserState state;
    return &state;
}

bool FileChooser::isOpen() {
    return openChoosers > 0;
}

// Once this returns false the callback will never run; true means a chooser was started, not that
// a file was chosen.
bool FileChooser::choose(const FileChoice &choice, QObject *context, Done done) {
    if (isOpen())
        return false;
    if (portalRuns()) {
        // Has no parent: the request deletes itself when it is answered, fails or loses the
        // portal.
        auto *request = new PortalRequest(choice, context, std::move(done));
        request->start();
        return true;
    }
    openDialog(choice, context, std::move(done));
    return true;
}

// Does not check for an open chooser, which lets a failing portal request call it while still
// counted.
QFileDialog *FileChooser::openDialog(const FileChoice &choice, QObject *context, Done done) {
    // When saving, folder "/home/u" and name "a.txt" give "/home/u/a.txt", which the dialog splits
    // into its start folder and the proposed name. When opening, the name is ignored.
    const QString start = choice.save && !choice.fileName.isEmpty()
                              ? QDir(choice.folder).filePath(choice.fileName)
                              : choice.folder;
    auto *dialog = new QFileDialog(nullptr, choice.title, start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The palette and the message row below apply to Qt's own widgets; a native dialog would show
    // neither.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setPalette(darkPalette());
    if (choice.save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // Adds to the filter already set, so files and folders stay listed.
    if (choice.showHidden)
        dialog->setFilter(dialog->filter() | QDir::Hidden);
    if (!choice.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, choice.acceptLabel);
    // The dialog has no message line of its own: it goes below the file list.
    if (!choice.message.isEmpty()) {
        // The message is left out if the dialog's layout is not a grid.
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
            auto *label = new QLabel(choice.message, dialog);
            label->setObjectName(u"message"_s);
            // Characters such as "<" in a message are shown as they are, not read as markup.
            label->setTextFormat(Qt::PlainText);
            // rowCount() is the first row below those in use, and the span of -1 reaches the right
            // edge.
            grid->addWidget(label, grid->rowCount(), 0, 1, -1);
        }
    }
    // The context may be destroyed before the user answers, so it is looked at again when the file
    // is selected.
    QPointer<QObject> guard(context);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [guard, done = std::move(done)](const QString &path) {
                         if (guard && !path.isEmpty())
                             done(path);
                     });
    // The window may go first (a quit while the dialog is open).
    if (context)
        QObject::connect(context, &QObject::destroyed, dialog, &QFileDialog::reject);

    // Open until it finishes, or is destroyed without finishing.
    countOpen(1);
    // A dialog that closes sends finished and is later destroyed, so both signals arrive. The
    // shared flag lets the first one lower the count and makes the second do nothing.
    auto counted = std::make_shared<bool>(true);
    const auto ended = [counted] {
        if (std::exchange(*counted, false))
            countOpen(-1);
    };
    QObject::connect(dialog, &QDialog::finished, ended);
    QObject::connect(dialog, &QObject::destroyed, ended);
    // Modal to its window, and kept above it by the window manager; with no window, to all.
    if (QWindow *owner = ownerOf(choice)) {
        // Creates the native window; before that windowHandle() may be null. The owner must be set
        // before open() shows the dialog.
        dialog->winId();
        dialog->windowHandle()->setTransientParent(owner);
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
    return dialog;
}

// The named colours come from the theme; the selection and the bevel shades are fixed here, so
// they don't follow a change of the theme.
QPalette FileChooser::darkPalette() {
    // The window's theme: near-black panels, light grey text, cyan for the selection.
    const QColor background = ThemeColors::named(u"panel");
    const QColor field = ThemeColors::named(u"field");
    const QColor button = ThemeColors::named(u"card");
    const QColor text = ThemeColors::named(u"textPrimary");
    const QColor secondary = ThemeColors::named(u"textSecondary");
    const QColor disabled = ThemeColors::named(u"textTertiary");
    const QColor accent = ThemeColors::named(u"cyan");
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, field);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x5f, 0x6b));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::BrightText, accent);
    // The bevel shades must run from light to dark, Light to Shadow, for frames drawn from them to
    // look right.
    palette.setColor(QPalette::Light, QColor(0x24, 0x2c, 0x3a));
    palette.setColor(QPalette::Midlight, QColor(0x1a, 0x21, 0x2d));
    palette.setColor(QPalette::Mid, QColor(0x14, 0x1a, 0x25));
    palette.setColor(QPalette::Dark, QColor(0x03, 0x05, 0x09));
    palette.setColor(QPalette::Shadow, QColor(Qt::black));
    // The calls above set a role for every colour group, so the disabled text colours have to come
    // after them or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

#include "FileChooser.moc"
