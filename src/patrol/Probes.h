#pragma once

#include "changes/PageText.h"
#include "changes/TextWork.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/StagedFile.h"
#include "text/TextDecoder.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace patrol {

// The size modes: how a page's size is measured.
enum SizeMode : int { kByFile = 1, kByText = 2, kByHeader = 3 };

// Whether a measurement in the mode reads the page's text: by header it reads
// none, and has nothing to say of the text that another row of the page keeps.
inline bool ReadsPageText(SizeMode mode) {
    return mode != kByHeader;
}

// The mode a register cell or a label names (the number it begins with); none
// for any other number, which a hand-edited file may hold.
std::optional<SizeMode> ModeNamed(const QString& text);

// Only an address that begins exactly (in these small letters) with "http:"
// or "https:" is measured.
bool IsMeasurable(const QString& url);

// The address as a transfer takes it: blanks and characters beyond ASCII are
// percent-encoded (and a host beyond ASCII punycoded); others pass unchanged.
std::string TransferAddress(const QString& url);

// The address as the register keeps it: one with characters beyond ASCII in
// its percent-encoded form (a host beyond ASCII punycoded), which the settings
// file's code page holds and every version reads; any other unchanged.
QString RegisteredAddress(const QString& url);

// One measurement of one page: the sink of its transfer, and the size that
// the transfer's ending gives.
class Probe : public platform::HttpSink {
public:
    // 0 when the page could not be measured.
    virtual std::int32_t Size(const platform::HttpOutcome& outcome) = 0;
    // After Size: a complete download, not yet the program's download file
    // "Temp.dat"; its caller publishes the one that becomes it. None for a
    // probe that downloads nothing.
    virtual std::optional<platform::StagedFile> TakeDownload() { return std::nullopt; }
    // After Size of a complete transfer: the first characters of the text, for
    // a probe that keeps any.
    virtual QString Text() const { return {}; }
    // After Size of a complete transfer: the page's readable text, for a probe
    // made to keep it (by file and by text), when the body is text; finished on
    // a worker while this thread's events run. Once, and after Text().
    virtual std::optional<changes::PageText> TakePageText() { return std::nullopt; }
    // Instead of TakePageText: the job that builds that text on the workers,
    // for the caller to finish (TextJob::Finish); none where TakePageText gives none.
    virtual std::unique_ptr<changes::TextJob> TakeTextJob() { return nullptr; }
};

// The readable text a probe builds of the body it measures, as the body streams
// in: on the text workers, never on the transfer thread.
class BodyText {
public:
    explicit BodyText(bool wanted) : wanted_(wanted) {}
    // A response begins (a redirect's too): its text starts afresh. The sink for
    // its decoder, or none when no text is wanted; the last one's decoder must be gone.
    text::TextSink* Begin(std::string_view contentType);
    bool Full() const { return job_ && job_->Full(); }
    // The body came whole and its decoder has finished.
    void Complete() { complete_ = job_ != nullptr; }
    std::unique_ptr<changes::TextJob> TakeJob();
    std::optional<changes::PageText> Take();

private:
    bool wanted_;
    std::unique_ptr<changes::TextJob> job_;
    bool complete_ = false;
};

// The unnamed files in the program's folder that downloads by file are written
// into. A file whose download is not kept is written again by a later one:
// making a file and dropping it for every page cost more than all else the
// patrol does with files. The transfer thread takes files, the patrol's gives
// them back.
class DownloadFiles {
public:
    explicit DownloadFiles(const platform::ProgramFolder& folder);
    // A file to write a download into from its beginning; none when the program
    // keeps no files in its folder or none can be made there.
    std::optional<platform::StagedFile> Take();
    void Give(platform::StagedFile file);

private:
    const std::string folder_;  // empty: no place for files
    std::mutex mutex_;
    std::vector<platform::StagedFile> spare_;
};

// By file: the bytes of the page as they came (a content coding kept),
// downloaded into a file of the program's folder.
class FileProbe final : public Probe {
public:
    // keepPageText: also builds the page's readable text, the body read and
    // decoded as by text.
    explicit FileProbe(std::shared_ptr<DownloadFiles> files, bool keepPageText = false);
    ~FileProbe() override;
    void OnResponse(long status, const platform::HttpHeaders& headers) override;
    Body Takes() const override { return decoder_ ? Body::AsSentAndRead : Body::AsSent; }
    bool OnData(std::string_view bytes) override;
    bool OnContent(std::string_view bytes) override;
    void OnContentLost() override { decoder_.reset(); }
    std::int32_t Size(const platform::HttpOutcome& outcome) override;
    std::optional<platform::StagedFile> TakeDownload() override;
    std::optional<changes::PageText> TakePageText() override;
    std::unique_ptr<changes::TextJob> TakeTextJob() override { return text_.TakeJob(); }

private:
    std::shared_ptr<DownloadFiles> files_;
    std::optional<platform::StagedFile> file_;
    std::int64_t bytes_ = 0;
    BodyText text_;
    std::optional<text::TextDecoder> decoder_;  // of the text only
};

// By text: the characters of the page's text, the body read as a browser
// reads it (a content coding undone).
class TextProbe final : public Probe {
public:
    // keepCharacters: how many characters of the text Text() keeps.
    // keepPageText: also builds the page's readable text.
    explicit TextProbe(std::size_t keepCharacters = 0, bool keepPageText = false)
        : keep_(keepCharacters), text_(keepPageText) {}
    void OnResponse(long status, const platform::HttpHeaders& headers) override;
    Body Takes() const override { return Body::AsRead; }
    bool OnData(std::string_view bytes) override;
    std::int32_t Size(const platform::HttpOutcome& outcome) override;
    QString Text() const override;
    // Frees the decoder first: Text() is empty after it.
    std::optional<changes::PageText> TakePageText() override;
    std::unique_ptr<changes::TextJob> TakeTextJob() override { return text_.TakeJob(); }

private:
    std::size_t keep_;
    BodyText text_;  // before the decoder, which hands it the text
    std::optional<text::TextDecoder> decoder_;
};

// By header: the "Content-length" the server states.
class HeaderProbe final : public Probe {
public:
    void OnResponse(long status, const platform::HttpHeaders& headers) override;
    bool OnData(std::string_view) override { return true; }
    std::int32_t Size(const platform::HttpOutcome& outcome) override;

private:
    std::string length_;
};

// Deletes the program's download file.
void DeleteDownloadFile(platform::Files& files, const platform::ProgramFolder& folder);

// Removes download files that a killed run staged and never finished. Only
// while no download of this program is under way.
void RemoveLeftoverDownloads(const platform::ProgramFolder& folder);

// The probe of a mode. keepText: how many characters of the text a probe by
// text keeps; keepPageText: whether a probe by file or by text builds the
// page's readable text (by header reads no body); downloads: the files a probe
// by file writes into (none: files of its own).
std::unique_ptr<Probe> MakeProbe(SizeMode mode, const platform::ProgramFolder& folder,
                                 std::size_t keepText = 0, bool keepPageText = false,
                                 std::shared_ptr<DownloadFiles> downloads = {});

// Whether a measurement failed: its address is not measured, or its transfer
// ended without the whole page (no answer, a status of 400 or more, too large).
bool MeasurementFailed(const std::optional<platform::HttpOutcome>& transfer);

// One page measured for a single command.
struct Measurement {
    std::int32_t size = 0;  // 0 when the page could not be measured or it was cancelled
    QString text;           // by text, of a complete transfer: the characters kept
    bool cancelled = false;
    std::optional<platform::HttpOutcome> transfer{};  // none: the address is not measured
    // By file or by text, of a complete transfer, when asked: the page's readable text.
    std::optional<changes::PageText> pageText{};
};

// Measurements one page at a time, for a single command (a double-click, the
// dialog's test). Each waits for its transfer as the patrol does: the transfer
// runs on the transfer thread while the calling thread's event loop goes on, so
// windows repaint and take (or refuse) input meanwhile. A complete download by
// file becomes the program's download file.
class PageProbes {
public:
    PageProbes(platform::Http& http, const platform::ProgramFolder& folder)
        : http_(http), folder_(folder) {}

    // The one way in: the page measured in the mode.
    Measurement MeasureInMode(SizeMode mode, const QString& url, std::size_t keepText = 0,
                              bool keepPageText = false);

    // One transfer into the sink, waited for as the measurements wait; a
    // cancelled one ends Cancelled whatever it had received.
    platform::HttpOutcome Fetch(const QString& url, platform::HttpSink& sink);

    // While a measurement waits: ends its transfer at once, and the measurement
    // gives 0 and keeps nothing (not even a download that was already complete).
    void Cancel();
    bool Measuring() const { return measuring_; }

    platform::Http& Http() const { return http_; }
    const platform::ProgramFolder& Folder() const { return folder_; }

private:
    platform::Http& http_;
    const platform::ProgramFolder& folder_;
    bool measuring_ = false;
    bool cancelled_ = false;
};

// The name of the download file in the program's folder.
inline constexpr char kDownloadFile[] = "Temp.dat";

}  // namespace patrol
