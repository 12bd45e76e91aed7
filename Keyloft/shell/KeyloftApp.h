#pragma once

#include "SSHEnvironment.h"

// The window application: one model for the life of the process, the main window and the
// Settings window.
namespace KeyloftApp {

// The running user's environment, with this executable as the askpass program.
SSHEnvironment makeEnvironment();
// Prepares the process for the window (style, names, window icon, icon font); call after the application
// object exists and before a KeyloftShell is built. Tests and the benchmark call it too.
void prepareApplication();
// Runs the application; returns the process's exit status.
int run(int argc, char **argv);

} // namespace KeyloftApp
