/*
 * Settles the Qt platform before the application exists and passes it on as an extra command-line
 * option; once Qt runs, WindowPlacesKnown asks it for the platform in use.
 */
#include "DisplayPlatform.h"

#include <QGuiApplication>

namespace platform {

QByteArray ChooseQtPlatform(const QProcessEnvironment& environment, const QStringList& arguments) {
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) return {};
    if (arguments.contains(QStringLiteral("-platform"))) return {};
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty()) return "xcb";
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")) {
        return "wayland";
    }
    return {};
}

bool PlatformPlacesWindows(const QString& platformName) {
    // A prefix match, so "wayland-egl" counts as Wayland too.
    return !platformName.startsWith(QLatin1String("wayland"));
}

bool WindowPlacesKnown() {
    return PlatformPlacesWindows(QGuiApplication::platformName());
}

PlatformArguments::PlatformArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    platform_ = ChooseQtPlatform(QProcessEnvironment::systemEnvironment(), arguments);
    // The pointers are borrowed from argv, and below from platform_'s buffer, so platform_ must
    // not change afterwards.
    values_.assign(argv, argv + argc);
    if (!platform_.isEmpty()) {
        static char option[] = "-platform";
        // After the program's name, which Qt reads first.
        values_.insert(values_.begin() + (argc > 0 ? 1 : 0), {option, platform_.data()});
    }
    // Counted before the closing null, as argc is: two arguments plus the added pair give 4, with
    // five entries stored.
    count_ = static_cast<int>(values_.size());
    values_.push_back(nullptr);
}

}  // namespace platform
