#pragma once

// Text from users, pages and the settings file that Qt would take for markup
// if it were left to guess: shown anywhere, each must appear character for
// character, and the pictures it names must never be loaded.

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace testing {

// A red picture in a folder of the test program's own, for a text to name.
inline QString RedPicture() {
    static const QTemporaryDir folder;
    static const QString path = [] {
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QString file = folder.filePath(QStringLiteral("red.png"));
        picture.save(file, "PNG");
        return file;
    }();
    return path;
}

// Loading /dev/zero as a picture takes gigabytes within a second: a test that
// renders it fails by memory.
inline QStringList HostileTexts() {
    return {QStringLiteral("C++ <b>bold</b> tips"),
            QStringLiteral("&lt;News&gt;"),
            QStringLiteral("Sale <img src=\"/dev/zero\">"),
            QStringLiteral("<img src=\"file://%1\"> red").arg(RedPicture()),
            QStringLiteral("<a href=\"http://link.example/\">link</a>"),
            QStringLiteral("<qt>all <i>rich</i></qt>"),
            QStringLiteral("Tom & Jerry &amp; co")};
}

// One row a text, named by the text.
inline void HostileTextRows() {
    QTest::addColumn<QString>("text");
    for (const QString& text : HostileTexts())
        QTest::newRow(text.toUtf8().constData()) << text;
}

// Whether an image shows any of that red.
inline bool ShowsRed(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
        }
    }
    return false;
}

}  // namespace testing
