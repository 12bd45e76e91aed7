#pragma once

// The accessible side of every button in our windows (push buttons, switches, check boxes,
// radio buttons, menu items) and of the combo boxes. Qt 6.4's own interface for a Qt Quick item
// reports a disabled one as enabled (and so "enabled" and "sensitive" on the accessibility bus);
// ours is Qt's, with the state following the item's effective enabled flag, and each action
// listed once.
namespace ButtonAccessible {

// Installs the interface factory; call once Qt Quick has installed its own (the newest factory
// is asked first). Calling it again moves it in front of any installed since.
void install();

} // namespace ButtonAccessible
