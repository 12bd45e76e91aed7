#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The accessible side of every text field in our windows. Qt 6.4 hands the real text of a
// password field, and of its text-changed events, to every client of the accessibility bus;
// ours reports one bullet per character while the field hides its characters, and reads only
// the length to do so. A field may change its echo mode after the interface exists (a binding
// evaluated late), so the mask is decided on each call, never when the interface is made.
namespace SecretAccessible {

// Installs the interface factory and the event filter; call once the application object exists.
// Calling it again moves both in front of any installed since (Qt asks the newest first).
void install();
// The text a client of the bus may see for that field: bullets when it hides its characters.
QString visibleText(const QObject *field);
// Whether the field hides its characters.
bool hidesText(const QObject *field);

} // namespace SecretAccessible
