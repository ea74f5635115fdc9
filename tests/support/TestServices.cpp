#include "TestServices.h"

#include "platform/Codepage.h"

#include <QFile>

#include <stdexcept>

namespace testing {

TestServices::TestServices() : folder(QString()) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    folder.SetPath(dir_.path());
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

QByteArray Cp932(const QString& text) {
    return QByteArray::fromStdString(platform::ToAnsi(text));
}

}  // namespace testing
