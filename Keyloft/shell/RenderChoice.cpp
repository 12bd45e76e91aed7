#include "RenderChoice.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace RenderChoice {

namespace {

bool saysYes(const QByteArray &value) {
    const QByteArray v = value.trimmed().toLower();
    return !v.isEmpty() && v != "0" && v != "false" && v != "no";
}

// A GPU that OpenGL can use shows as a render node the user may open; the proprietary NVIDIA
// driver without its DRM module shows only its control device.
bool hasReachableGPU(const QString &deviceFolder) {
    const QDir folder(deviceFolder + QStringLiteral("/dri"));
    for (const QString &name : folder.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files))
        if (::access(QFile::encodeName(folder.filePath(name)).constData(), R_OK | W_OK) == 0)
            return true;
    return ::access(QFile::encodeName(deviceFolder + QStringLiteral("/nvidiactl")).constData(),
                    R_OK | W_OK) == 0;
}

} // namespace

Renderer choose(const std::function<QByteArray(const char *)> &variable, const QString &deviceFolder) {
    for (const char *named : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"})
        if (!variable(named).trimmed().isEmpty())
            return Renderer::Default;
    if (saysYes(variable("LIBGL_ALWAYS_SOFTWARE")))
        return Renderer::Software;
    return hasReachableGPU(deviceFolder) ? Renderer::Default : Renderer::Software;
}

void applyBeforeApplication() {
    const auto variable = [](const char *name) { return qgetenv(name); };
    if (choose(variable, QStringLiteral("/dev")) == Renderer::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace RenderChoice
