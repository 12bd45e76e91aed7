#pragma once

// Starts the window application; returns the process's exit status.
namespace KeyloftApp {
int run(int argc, char **argv);
}
