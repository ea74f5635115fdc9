#include "TestServices.h"

#include "text/Codepage.h"

#include <QFile>

#include <stdexcept>

namespace testing {

TestServices::TestServices() : folder(QString()) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    folder.SetPath(dir_.path());
}

platform::HttpOutcome FakeHttp::Serve(const std::string& url, platform::HttpSink& sink) {
    platform::HttpOutcome outcome;
    const auto page = pages.find(url);
    if (page == pages.end()) return outcome;  // Failed
    if (page->second.fails) {
        outcome.failure = page->second.failure;
        return outcome;
    }
    outcome.status = page->second.status;
    outcome.reason = page->second.reason;
    if (page->second.status >= 400) {
        outcome.end = platform::HttpOutcome::End::ErrorStatus;
        outcome.failure = platform::HttpOutcome::Failure::None;
        return outcome;
    }
    platform::HttpHeaders headers;
    for (const auto& [name, value] : page->second.headers)
        headers.Add(name, value);
    sink.OnResponse(page->second.status, headers);
    // In two pieces, as a network delivers it.
    const std::string_view body(page->second.body);
    const std::size_t half = body.size() / 2;
    // The pages here have no content coding: read, a body is as sent.
    bool reading = sink.Takes() == platform::HttpSink::Body::AsSentAndRead;
    for (const std::string_view piece : {body.substr(0, half), body.substr(half)}) {
        if (!sink.OnData(piece)) {
            outcome.failure = platform::HttpOutcome::Failure::NotTaken;
            return outcome;
        }
        reading = reading && sink.OnContent(piece);
    }
    outcome.end = platform::HttpOutcome::End::Complete;
    outcome.failure = platform::HttpOutcome::Failure::None;
    return outcome;
}

std::vector<platform::HttpOutcome> FakeHttp::GetAll(const std::vector<Job>& jobs, const Limits&,
                                                    const Ended& ended) {
    std::vector<platform::HttpOutcome> outcomes(jobs.size());
    std::vector<std::size_t> hanging;
    cancelled_ = false;
    released_ = false;
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        const auto page = pages.find(jobs[job].url);
        if (page != pages.end() && page->second.hangs) {
            requested.push_back(jobs[job].url);
            hanging.push_back(job);
            continue;
        }
        requested.push_back(jobs[job].url);
        if (onRequest) onRequest(jobs[job].url);
        outcomes[job] = Serve(jobs[job].url, *jobs[job].sink);
        ended(job, outcomes[job]);
    }
    if (!hanging.empty()) {
        QEventLoop loop;
        waiting_ = &loop;
        if (!cancelled_) loop.exec();
        waiting_ = nullptr;
        for (const std::size_t job : hanging) {
            if (released_ && !cancelled_) {
                outcomes[job] = Serve(jobs[job].url, *jobs[job].sink);
            } else {
                outcomes[job].end = platform::HttpOutcome::End::Cancelled;
                outcomes[job].failure = platform::HttpOutcome::Failure::Cancelled;
            }
            ended(job, outcomes[job]);
        }
    }
    return outcomes;
}

void FakeHttp::Cancel() {
    cancelled_ = true;
    if (waiting_ != nullptr) waiting_->quit();
}

void FakeHttp::Release() {
    released_ = true;
    if (waiting_ != nullptr) waiting_->quit();
}

FakeXdgOpen::FakeXdgOpen() : path_(qgetenv("PATH")) {
    const QString script = dir_.filePath(QStringLiteral("xdg-open"));
    WriteBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"$0.calls\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

FakeXdgOpen::~FakeXdgOpen() {
    if (put_) qputenv("PATH", path_);
}

QString FakeXdgOpen::Path() const {
    return dir_.path() + u':' + QFile::decodeName(path_);
}

void FakeXdgOpen::PutFirstOnPath() {
    put_ = true;
    qputenv("PATH", QFile::encodeName(Path()));
}

QByteArray FakeXdgOpen::Calls() const {
    return ReadBytes(dir_.filePath(QStringLiteral("xdg-open.calls")));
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
    return QByteArray::fromStdString(text::ToAnsi(text));
}

}  // namespace testing
