#include "DesktopProgram.h"

#include "support/TestServices.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace testing {

DesktopProgram::DesktopProgram(const XDisplay& display) : display_(display) {
    if (!QDir(folder_.path()).mkpath(QStringLiteral("home/bin"))) {
        throw std::runtime_error("cannot make the program's home");
    }
    const QString opener = folder_.filePath(QStringLiteral("home/bin/xdg-open"));
    WriteBytes(opener, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

QString DesktopProgram::IniPath() const {
    return folder_.filePath(QStringLiteral("iniPGL.ini"));
}

void DesktopProgram::Start(const QByteArray& settings) {
    WriteBytes(IniPath(), settings);
    const QString program =
        CopyProgramInto(qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", folder_.path());
    ChildProcess::Environment environment = display_.Environment();
    const std::string home = folder_.filePath(QStringLiteral("home")).toStdString();
    environment.insert(environment.end(),
                       {{"HOME", home},
                        {"XDG_CONFIG_HOME", home + "/.config"},
                        {"XDG_DATA_HOME", home + "/.local/share"},
                        {"XDG_CACHE_HOME", home + "/.cache"},
                        {"PATH", home + "/bin:" + qEnvironmentVariable("PATH").toStdString()}});
    program_ = std::make_unique<ChildProcess>(program, QStringList{}, environment);
}

bool DesktopProgram::Settled(std::uint32_t window) const {
    QRect before;
    int still = 0;
    return WaitFor([&] {
        const QRect now = display_.Geometry(window);
        still = now == before ? still + 1 : 0;
        before = now;
        return still >= 5;
    });
}

void DesktopProgram::ClickIn(std::uint32_t window, int x, int y) const {
    const QRect at = display_.Geometry(window);
    display_.XdoTool({QStringLiteral("mousemove"), QString::number(at.x() + x),
                      QString::number(at.y() + y), QStringLiteral("click"), QStringLiteral("1")});
}

void DesktopProgram::CloseWindow(std::uint32_t window) const {
    for (int attempt = 0; attempt < 5 && display_.IsViewable(window); ++attempt) {
        display_.XdoTool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
        display_.XdoTool({QStringLiteral("key"), QStringLiteral("alt+F4")});
        WaitFor([&] { return !display_.IsViewable(window); }, std::chrono::seconds(2));
    }
}

}  // namespace testing
