#include "Probes.h"

#include "text/Numbers.h"
#include "text/StatedLength.h"

#include <QFile>
#include <QScopedValueRollback>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace patrol {
namespace {

// Empty when the program keeps no files in its folder.
std::string FolderBytes(const platform::ProgramFolder& folder) {
    return QFile::encodeName(platform::KeepingFolder(folder)).toStdString();
}

}  // namespace

std::optional<SizeMode> ModeNamed(const QString& text) {
    const std::int64_t mode = text::CellNumber(text);
    if (mode < kByFile || mode > kByHeader) return std::nullopt;
    return static_cast<SizeMode>(mode);
}

bool IsMeasurable(const QString& url) {
    return url.startsWith(QLatin1String("http:")) || url.startsWith(QLatin1String("https:"));
}

std::string TransferAddress(const QString& url) {
    const bool plain = std::all_of(
        url.begin(), url.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
    if (plain) return url.toStdString();
    return QUrl(url.trimmed(), QUrl::TolerantMode).toEncoded().toStdString();
}

QString RegisteredAddress(const QString& url) {
    if (std::all_of(url.begin(), url.end(), [](QChar c) { return c.unicode() < 0x80; })) return url;
    const QByteArray encoded = QUrl(url, QUrl::TolerantMode).toEncoded();
    if (!encoded.isEmpty()) return QString::fromLatin1(encoded);
    // No URL even to a tolerant reader: its characters beyond ASCII are encoded all the same.
    QString kept;
    for (const char byte : url.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        kept += b < 0x80 ? QString(QChar(b)) : u"%"_s + QString::number(b, 16).toUpper();
    }
    return kept;
}

bool MeasurementFailed(const std::optional<platform::HttpOutcome>& transfer) {
    return !transfer || !transfer->Complete();
}

text::TextSink* BodyText::Begin(std::string_view contentType) {
    complete_ = false;
    if (!wanted_) return nullptr;
    job_ = std::make_unique<changes::TextJob>(contentType);
    return job_.get();
}

std::unique_ptr<changes::TextJob> BodyText::TakeJob() {
    if (!std::exchange(complete_, false)) return nullptr;
    return std::move(job_);
}

std::optional<changes::PageText> BodyText::Take() {
    const std::unique_ptr<changes::TextJob> job = TakeJob();
    if (!job) return std::nullopt;
    return job->FinishWhileEventsRun();
}

DownloadFiles::DownloadFiles(const platform::ProgramFolder& folder)
    : folder_(FolderBytes(folder)) {}

std::optional<platform::StagedFile> DownloadFiles::Take() {
    if (folder_.empty()) return std::nullopt;
    std::optional<platform::StagedFile> spare;
    {
        const std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            spare.emplace(std::move(spare_.back()));
            spare_.pop_back();
        }
    }
    if (spare && spare->Rewind()) return spare;
    return platform::StagedFile::Create(folder_, kDownloadFile);
}

void DownloadFiles::Give(platform::StagedFile file) {
    const std::lock_guard lock(mutex_);
    spare_.push_back(std::move(file));
}

FileProbe::FileProbe(std::shared_ptr<DownloadFiles> files, bool keepPageText)
    : files_(std::move(files)), text_(keepPageText) {}

FileProbe::~FileProbe() {
    if (file_) files_->Give(std::move(*file_));
}

void FileProbe::OnResponse(long, const platform::HttpHeaders& headers) {
    decoder_.reset();
    const std::string_view type = headers.Value("Content-Type").value_or(std::string_view());
    if (text::TextSink* sink = text_.Begin(type)) decoder_.emplace(type, 0, sink);
    // Without a file the transfer fails at its body.
    bytes_ = 0;
    if (file_ && file_->Rewind()) return;
    file_.reset();
    if (std::optional<platform::StagedFile> file = files_->Take()) file_.emplace(std::move(*file));
}

bool FileProbe::OnData(std::string_view bytes) {
    if (!file_ || !file_->Write(bytes)) return false;
    bytes_ += static_cast<std::int64_t>(bytes.size());
    return true;
}

bool FileProbe::OnContent(std::string_view bytes) {
    // Decoded only while text is wanted: a long or binary download costs no more.
    if (!decoder_ || text_.Full()) return false;
    decoder_->Feed(bytes);
    return true;
}

std::int32_t FileProbe::Size(const platform::HttpOutcome& outcome) {
    // A failed download measures nothing, whatever an earlier one left in the folder.
    if (!outcome.Complete() || !file_) return 0;
    if (decoder_) {
        decoder_->Finish();
        text_.Complete();
    }
    return static_cast<std::int32_t>(bytes_);
}

std::optional<changes::PageText> FileProbe::TakePageText() {
    decoder_.reset();  // what it holds goes before the text is made whole
    return text_.Take();
}

std::optional<platform::StagedFile> FileProbe::TakeDownload() {
    return std::exchange(file_, std::nullopt);
}

void TextProbe::OnResponse(long, const platform::HttpHeaders& headers) {
    decoder_.reset();
    const std::string_view type = headers.Value("Content-Type").value_or(std::string_view());
    decoder_.emplace(type, keep_, text_.Begin(type));
}

bool TextProbe::OnData(std::string_view bytes) {
    decoder_->Feed(bytes);
    return true;
}

std::int32_t TextProbe::Size(const platform::HttpOutcome& outcome) {
    if (!outcome.Complete() || !decoder_) return 0;
    decoder_->Finish();
    text_.Complete();
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(decoder_->Characters(), std::numeric_limits<std::int32_t>::max()));
}

std::optional<changes::PageText> TextProbe::TakePageText() {
    decoder_.reset();  // what it holds goes before the text is made whole
    return text_.Take();
}

QString TextProbe::Text() const {
    return decoder_ ? decoder_->Text() : QString();
}

void HeaderProbe::OnResponse(long, const platform::HttpHeaders& headers) {
    length_ = std::string(headers.Value("Content-length").value_or(std::string_view()));
}

std::int32_t HeaderProbe::Size(const platform::HttpOutcome& outcome) {
    if (!outcome.Complete()) return 0;
    return text::StatedLength(length_).value_or(0);
}

void DeleteDownloadFile(platform::Files& files, const platform::ProgramFolder& folder) {
    const QString path = platform::KeptFile(folder, QString::fromLatin1(kDownloadFile));
    if (!path.isEmpty()) files.Delete(path);
}

void RemoveLeftoverDownloads(const platform::ProgramFolder& folder) {
    const std::string bytes = FolderBytes(folder);
    if (!bytes.empty()) platform::StagedFile::RemoveLeftovers(bytes, kDownloadFile);
}

std::unique_ptr<Probe> MakeProbe(SizeMode mode, const platform::ProgramFolder& folder,
                                 std::size_t keepText, bool keepPageText,
                                 std::shared_ptr<DownloadFiles> downloads) {
    switch (mode) {
        case kByFile:
            if (!downloads) downloads = std::make_shared<DownloadFiles>(folder);
            return std::make_unique<FileProbe>(std::move(downloads), keepPageText);
        case kByText:
            return std::make_unique<TextProbe>(keepText, keepPageText);
        case kByHeader:
            return std::make_unique<HeaderProbe>();
    }
    return nullptr;
}

platform::HttpOutcome PageProbes::Fetch(const QString& url, platform::HttpSink& sink) {
    cancelled_ = false;
    const QScopedValueRollback measuring(measuring_, true);
    const std::vector<platform::Http::Job> jobs{{TransferAddress(url), &sink}};
    platform::HttpOutcome outcome =
        http_.GetAll(jobs, {1, 1}, [](std::size_t, const platform::HttpOutcome&) {}).front();
    // Its ending may have been on its way when the cancel came.
    if (cancelled_) {
        outcome.end = platform::HttpOutcome::End::Cancelled;
        outcome.failure = platform::HttpOutcome::Failure::Cancelled;
    }
    return outcome;
}

void PageProbes::Cancel() {
    if (!measuring_) return;
    cancelled_ = true;
    http_.Cancel();
}

Measurement PageProbes::MeasureInMode(SizeMode mode, const QString& url, std::size_t keepText,
                                      bool keepPageText) {
    cancelled_ = false;
    if (!IsMeasurable(url)) return {};
    const std::unique_ptr<Probe> probe = MakeProbe(mode, folder_, keepText, keepPageText);
    const platform::HttpOutcome outcome = Fetch(url, *probe);
    Measurement measured{probe->Size(outcome), {}, cancelled_, outcome};
    if (outcome.Complete()) {
        if (std::optional<platform::StagedFile> download = probe->TakeDownload())
            download->Publish();
        measured.text = probe->Text();
        measured.pageText = probe->TakePageText();
    }
    return measured;
}

}  // namespace patrol
