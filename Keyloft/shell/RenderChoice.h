#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

// How the window draws where the user has not said. Without a GPU that OpenGL can reach, Mesa
// falls back to a software rasteriser that redraws the whole window on the CPU for every frame
// (and maps its compiler, tens of MiB); Qt Quick's own software renderer draws the same window
// for a fraction of that, and the web page follows it.
namespace RenderChoice {

enum class Renderer { Default, Software };

// The decision from the environment (read through `variable`) and the device folder: a renderer
// the user named through Qt's variables stands; LIBGL_ALWAYS_SOFTWARE asks for software; else
// software exactly when no render node (renderD*) can be opened for reading and writing.
Renderer choose(const std::function<QByteArray(const char *)> &variable, const QString &deviceFolder);

// Decides for this process and tells Qt Quick; before the application object.
void applyBeforeApplication();

} // namespace RenderChoice
