#include "TextDecoder.h"

#include "text/AsciiText.h"
#include "text/Codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace text {
namespace {

using text::ascii::AsciiRun;
using text::ascii::EqualsIgnoringCase;
using text::ascii::IsHtmlBlank;
using text::ascii::TrimHtmlBlanks;

// A meta charset counts only within this many bytes of the start, so this is
// all that is held back while the encoding is still unknown.
constexpr std::size_t kMetaWindow = 1024;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kByteOrderMark = 0xFEFF;

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------
// Charset names

// The charset value of a Content-Type ("text/html; charset=Shift_JIS"), without
// its quotes; empty when there is none.
std::string CharsetParameter(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        // One parameter runs to the next ';' outside a quoted string.
        std::size_t end = i;
        bool quoted = false;
        for (; end < value.size(); ++end) {
            const char c = value[end];
            if (quoted && c == '\\') {
                ++end;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                break;
            }
        }
        const std::string_view parameter = value.substr(i, std::min(end, value.size()) - i);
        i = end + 1;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !EqualsIgnoringCase(TrimHtmlBlanks(parameter.substr(0, equals)), "charset")) {
            continue;
        }
        const std::string_view raw = TrimHtmlBlanks(parameter.substr(equals + 1));
        std::string label;
        if (!raw.empty() && raw.front() == '"') {
            // An unterminated quoted string runs to the end, as browsers read it.
            for (std::size_t k = 1; k < raw.size() && raw[k] != '"'; ++k) {
                if (raw[k] == '\\' && k + 1 < raw.size()) ++k;
                label += raw[k];
            }
        } else if (!raw.empty() && raw.front() == '\'') {
            label = raw.substr(1, raw.find('\'', 1) - 1);
        } else {
            label = raw.substr(0, std::find_if(raw.begin(), raw.end(), IsHtmlBlank) - raw.begin());
        }
        return label;
    }
    return {};
}

// The name as iconv spells it, with the labels browsers treat alike folded
// together; nullopt for anything that cannot be a charset name. Only letters,
// digits and "-_.:+" get through, so no "//IGNORE" or other option reaches iconv.
std::optional<std::string> CanonicalName(std::string_view label) {
    label = TrimHtmlBlanks(label);
    const bool plausible =
        !label.empty() && label.size() <= 40 && std::all_of(label.begin(), label.end(), [](char c) {
            return IsAsciiLetter(c) || IsAsciiDigit(c) ||
                   std::string_view("-_.:+").find(c) != std::string_view::npos;
        });
    if (!plausible) return std::nullopt;

    struct Alias {
        std::string_view label;
        std::string_view name;
    };
    static constexpr Alias kAliases[] = {
        {"shift_jis", "CP932"},
        {"shift-jis", "CP932"},
        {"sjis", "CP932"},
        {"x-sjis", "CP932"},
        {"ms_kanji", "CP932"},
        {"windows-31j", "CP932"},
        {"cp932", "CP932"},
        {"ms932", "CP932"},
        {"csshiftjis", "CP932"},
        {"utf-8", "UTF-8"},
        {"utf8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"iso-8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"l1", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
        {"windows-1252", "WINDOWS-1252"},
    };
    std::string folded(label);
    std::transform(folded.begin(), folded.end(), folded.begin(), text::ascii::ToLower);
    for (const Alias& alias : kAliases) {
        if (folded == alias.label) return std::string(alias.name);
    }
    std::transform(folded.begin(), folded.end(), folded.begin(), text::ascii::ToUpper);
    return folded;
}

// The name without '-' and '_', so that "UTF-16LE", "UTF16LE" and "UTF_16LE" compare equal.
std::string Squeezed(std::string_view name) {
    std::string squeezed;
    std::copy_if(name.begin(), name.end(), std::back_inserter(squeezed),
                 [](char c) { return c != '-' && c != '_'; });
    return squeezed;
}

// Bytes per code unit: a byte iconv rejects in UTF-16 stands for a whole
// unit, and skipping a single byte would garble everything after it.
std::size_t UnitBytes(std::string_view name) {
    const std::string squeezed = Squeezed(name);
    const auto startsWith = [&](std::string_view prefix) { return squeezed.starts_with(prefix); };
    if (startsWith("UTF16") || startsWith("UCS2") || squeezed == "UNICODE" ||
        squeezed == "UNICODELITTLE" || squeezed == "UNICODEBIG") {
        return 2;
    }
    if (startsWith("UTF32") || startsWith("UCS4")) return 4;
    return 1;
}

// iconv reads a byte-order mark itself for "UTF-16" and "UTF-32"; with the
// byte order named, it hands the mark on as U+FEFF, which is not text.
bool HasOwnByteOrderMark(std::string_view name) {
    const std::string squeezed = Squeezed(name);
    return squeezed == "UTF8" || squeezed == "UTF16LE" || squeezed == "UTF16BE" ||
           squeezed == "UTF32LE" || squeezed == "UTF32BE";
}

// ---------------------------------------------------------------------------
// Counting and keeping

// Counts characters, keeps the first few of them as text, and hands the text on
// to a text sink while it wants more.
class Sink {
public:
    explicit Sink(std::size_t keep, text::TextSink* out = nullptr)
        : keep_(keep), out_(out), forwarding_(out != nullptr && !out->Full()) {}

    bool WantsText() const { return kept_ < keep_ || forwarding_; }

    void Ascii(const unsigned char* p, std::size_t n) {
        count_ += static_cast<std::int64_t>(n);
        if (kept_ < keep_) {
            const std::size_t take = std::min(n, keep_ - kept_);
            text_.append(
                QLatin1StringView(reinterpret_cast<const char*>(p), static_cast<qsizetype>(take)));
            kept_ += take;
        }
        if (forwarding_) {
            Flush();
            Forward(std::string_view(reinterpret_cast<const char*>(p), n));
        }
    }

    void Character(char32_t c) {
        ++count_;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        if (kept_ < keep_) Keep(c);
        if (forwarding_) {
            AppendUtf8(c);
            if (staged_.size() >= kStaged) Flush();
        }
    }

    // Counts characters past those kept, which need no decoding.
    void CountOnly(std::size_t n) { count_ += static_cast<std::int64_t>(n); }

    // Hands on what is staged; at the end of the body, and before text that skips the stage.
    void Flush() {
        if (!forwarding_ || staged_.empty()) return;
        Forward(staged_);
        staged_.clear();
    }

    std::int64_t Count() const { return count_; }
    QString TakeText() { return std::move(text_); }

private:
    // Characters beyond ASCII are handed on in pieces of about this many bytes.
    static constexpr std::size_t kStaged = 4096;

    void Keep(char32_t c) {
        if (QChar::requiresSurrogates(c)) {
            text_.append(QChar(QChar::highSurrogate(c)));
            text_.append(QChar(QChar::lowSurrogate(c)));
        } else {
            text_.append(QChar(static_cast<char16_t>(c)));
        }
        ++kept_;
    }

    void AppendUtf8(char32_t c) {
        const auto unit = [](char32_t bits) { return static_cast<char>(bits); };
        if (c < 0x80) {
            staged_ += unit(c);
        } else if (c < 0x800) {
            staged_ += unit(0xC0 | c >> 6);
            staged_ += unit(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            staged_ += unit(0xE0 | c >> 12);
            staged_ += unit(0x80 | (c >> 6 & 0x3F));
            staged_ += unit(0x80 | (c & 0x3F));
        } else {
            staged_ += unit(0xF0 | c >> 18);
            staged_ += unit(0x80 | (c >> 12 & 0x3F));
            staged_ += unit(0x80 | (c >> 6 & 0x3F));
            staged_ += unit(0x80 | (c & 0x3F));
        }
    }

    void Forward(std::string_view utf8) {
        out_->Take(utf8);
        forwarding_ = !out_->Full();
    }

    std::size_t keep_;
    std::size_t kept_ = 0;
    std::int64_t count_ = 0;
    QString text_;
    text::TextSink* out_;
    bool forwarding_;
    std::string staged_;
};

// Strict UTF-8: no overlongs, surrogates or code points above U+10FFFF. Each
// byte that cannot start or continue a sequence is one U+FFFD, as iconv would
// reject it; a sequence cut off by the end of the body is one U+FFFD.
// Feeds bytes to a byte-wise decoder, taking runs of ASCII whole while no
// multi-byte sequence is pending.
template <typename Decoder>
void FeedBytes(Decoder& decoder, const unsigned char* p, std::size_t n, Sink& sink) {
    std::size_t i = 0;
    while (i < n) {
        if (decoder.Idle()) {
            const std::size_t run = AsciiRun(p + i, n - i);
            if (run > 0) {
                decoder.Ascii(p + i, run, sink);
                i += run;
                continue;
            }
        }
        decoder.Step(p[i++], sink);
    }
}

class Utf8Decoder {
public:
    explicit Utf8Decoder(bool skipByteOrderMark = false) : atStart_(skipByteOrderMark) {}

    bool Idle() const { return need_ == 0; }
    bool Valid() const { return valid_; }

    void Ascii(const unsigned char* p, std::size_t n, Sink& sink) {
        atStart_ = false;
        sink.Ascii(p, n);
    }

    void Step(unsigned char b, Sink& sink) {
        if (need_ > 0) {
            if (b >= low_ && b <= high_) {
                code_ = (code_ << 6) | (b & 0x3Fu);
                low_ = 0x80;
                high_ = 0xBF;
                ++taken_;
                if (--need_ == 0) Emit(code_, sink);
                return;
            }
            // The lead byte and every continuation byte taken after it are each
            // invalid on their own; b starts afresh.
            Invalid(1 + taken_, sink);
            need_ = 0;
        }
        if (b < 0x80) {
            Emit(b, sink);
            return;
        }
        taken_ = 0;
        low_ = 0x80;
        high_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
            code_ = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            code_ = b & 0x0Fu;
            if (b == 0xE0) low_ = 0xA0;   // overlong below
            if (b == 0xED) high_ = 0x9F;  // surrogates above
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            code_ = b & 0x07u;
            if (b == 0xF0) low_ = 0x90;   // overlong below
            if (b == 0xF4) high_ = 0x8F;  // beyond U+10FFFF above
        } else {
            Invalid(1, sink);
        }
    }

    void Feed(const unsigned char* p, std::size_t n, Sink& sink) { FeedBytes(*this, p, n, sink); }

    void Finish(Sink& sink) {
        if (need_ > 0) Invalid(1, sink);
        need_ = 0;
    }

private:
    void Emit(char32_t c, Sink& sink) {
        if (std::exchange(atStart_, false) && c == kByteOrderMark) return;
        sink.Character(c);
    }

    void Invalid(int count, Sink& sink) {
        valid_ = false;
        for (int k = 0; k < count; ++k)
            Emit(kReplacement, sink);
    }

    bool atStart_;
    bool valid_ = true;
    int need_ = 0;                            // continuation bytes still to come
    int taken_ = 0;                           // continuation bytes taken so far
    unsigned char low_ = 0x80, high_ = 0xBF;  // the range the next one must be in
    char32_t code_ = 0;
};

bool IsCp932TrailByte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// One CP932 character as iconv reads it; U+FFFD for bytes it does not know.
char32_t DecodeCp932WithIconv(std::string_view unit) {
    try {
        const QString decoded = text::FromAnsi(unit);
        if (decoded.size() == 1) return decoded.at(0).unicode();
    } catch (const std::exception&) {
        // iconv without CP932: the character is still counted
    }
    return kReplacement;
}

// Every CP932 character decoded once, at first use, so that a long text
// handed on costs no iconv call per character.
class Cp932Table {
public:
    static const Cp932Table& Get() {
        static const Cp932Table table;
        return table;
    }

    char32_t Decode(std::string_view unit) const {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(unit[i]); };
        if (unit.size() == 1) return byte(0) < 0x80 ? byte(0) : singles_[byte(0) - 0x80];
        return pairs_[std::size_t(byte(0)) << 8 | byte(1)];
    }

private:
    Cp932Table() : pairs_(0x10000, kReplacement) {
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            const char single = static_cast<char>(b);
            singles_[b - 0x80] = DecodeCp932WithIconv(std::string_view(&single, 1));
            if (!text::IsAnsiLeadByte(static_cast<unsigned char>(b))) continue;
            for (unsigned t = 0x40; t <= 0xFC; ++t) {
                if (!IsCp932TrailByte(static_cast<unsigned char>(t))) continue;
                const char pair[] = {single, static_cast<char>(t)};
                pairs_[b << 8 | t] = DecodeCp932WithIconv(std::string_view(pair, 2));
            }
        }
    }

    char32_t singles_[0x80];
    std::vector<char32_t> pairs_;
};

char32_t DecodeCp932(std::string_view unit) {
    return Cp932Table::Get().Decode(unit);
}

// CP932 as Pagolin counts it: a lead byte and a valid trail byte are one
// character; a lead byte followed by anything else is one character and the
// next byte stands on its own; every other byte is one character.
class Cp932Decoder {
public:
    bool Idle() const { return !pending_; }

    void Ascii(const unsigned char* p, std::size_t n, Sink& sink) { sink.Ascii(p, n); }

    void Step(unsigned char b, Sink& sink) {
        if (pending_) {
            pending_ = false;
            if (IsCp932TrailByte(b)) {
                const char pair[] = {static_cast<char>(lead_), static_cast<char>(b)};
                Emit(std::string_view(pair, 2), sink);
                return;
            }
            Emit(std::string_view(reinterpret_cast<const char*>(&lead_), 1), sink);
        }
        if (text::IsAnsiLeadByte(b)) {
            pending_ = true;
            lead_ = b;
        } else if (b < 0x80) {
            sink.Character(b);
        } else {
            Emit(std::string_view(reinterpret_cast<const char*>(&b), 1), sink);
        }
    }

    void Feed(const unsigned char* p, std::size_t n, Sink& sink) { FeedBytes(*this, p, n, sink); }

    void Finish(Sink& sink) {
        if (pending_) Emit(std::string_view(reinterpret_cast<const char*>(&lead_), 1), sink);
        pending_ = false;
    }

private:
    // Decoding builds a table at first use, so it is done only for text that is wanted.
    static void Emit(std::string_view unit, Sink& sink) {
        sink.Character(sink.WantsText() ? DecodeCp932(unit) : kReplacement);
    }

    bool pending_ = false;
    unsigned char lead_ = 0;
};

// An iconv descriptor that reads one charset into UTF-32LE.
class IconvHandle {
public:
    IconvHandle() = default;
    explicit IconvHandle(const std::string& from) : cd_(iconv_open("UTF-32LE", from.c_str())) {}
    ~IconvHandle() {
        if (Valid()) iconv_close(cd_);
    }
    IconvHandle(IconvHandle&& other) noexcept : cd_(std::exchange(other.cd_, Invalid())) {}
    IconvHandle& operator=(IconvHandle&& other) noexcept {
        std::swap(cd_, other.cd_);
        return *this;
    }

    bool Valid() const { return cd_ != Invalid(); }
    iconv_t get() const { return cd_; }

private:
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_ = Invalid();
};

// Any charset iconv knows. Each rejected code unit is one U+FFFD; an
// incomplete sequence at the end of a piece waits for the next one.
class IconvDecoder {
public:
    IconvDecoder(IconvHandle handle, std::string_view name)
        : handle_(std::move(handle)),
          unitBytes_(UnitBytes(name)),
          atStart_(HasOwnByteOrderMark(name)) {}

    void Feed(std::string_view bytes, Sink& sink) {
        // Bytes held from the last piece are completed a few bytes at a time,
        // so that nothing but them is ever copied.
        while (!held_.empty() && !bytes.empty()) {
            const std::size_t added = std::min<std::size_t>(bytes.size(), 16);
            held_.append(bytes.data(), added);
            const std::size_t left = Convert(held_, sink);
            if (left <= added) {
                held_.clear();
                bytes.remove_prefix(added - left);
                break;
            }
            held_.erase(0, held_.size() - left);
            bytes.remove_prefix(added);
        }
        if (held_.empty()) {
            const std::size_t left = Convert(bytes, sink);
            held_.assign(bytes.substr(bytes.size() - left));
        }
    }

    void Finish(Sink& sink) {
        // Some decoders hold a character back to combine it with what follows.
        char buffer[256];
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(handle_.get(), nullptr, nullptr, &out, &outLeft);
        Deliver(buffer, static_cast<std::size_t>(out - buffer), sink);
        if (!held_.empty()) Emit(kReplacement, sink);
        held_.clear();
    }

private:
    // An incomplete sequence longer than this is taken as invalid, so that
    // the held bytes stay few whatever iconv does.
    static constexpr std::size_t kMaxHeld = 64;

    // Converts input and returns how many bytes at its end are an incomplete sequence.
    std::size_t Convert(std::string_view input, Sink& sink) {
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char buffer[4096];
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(handle_.get(), &in, &inLeft, &out, &outLeft);
            const int error = errno;
            const bool wrote = out != buffer;
            Deliver(buffer, static_cast<std::size_t>(out - buffer), sink);
            if (result != static_cast<std::size_t>(-1) || (error == E2BIG && wrote)) continue;
            if (error == EINVAL && inLeft <= kMaxHeld) return inLeft;
            const std::size_t skip = std::min(unitBytes_, inLeft);
            in += skip;
            inLeft -= skip;
            Emit(kReplacement, sink);
        }
        return 0;
    }

    void Deliver(const char* utf32, std::size_t size, Sink& sink) {
        if (!atStart_ && !sink.WantsText()) {
            sink.CountOnly(size / 4);
            return;
        }
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            const auto byte = [&](std::size_t k) {
                return static_cast<char32_t>(static_cast<unsigned char>(utf32[i + k]));
            };
            Emit(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, sink);
        }
    }

    void Emit(char32_t c, Sink& sink) {
        if (std::exchange(atStart_, false) && c == kByteOrderMark) return;
        sink.Character(c);
    }

    IconvHandle handle_;
    std::size_t unitBytes_;
    bool atStart_;
    std::string held_;
};

// ---------------------------------------------------------------------------
// Choosing the encoding

struct Choice {
    std::string name;
    IconvHandle handle;  // not valid for UTF-8 and CP932, which are decoded here
};

// The encoding a charset label names, if it is one iconv knows.
std::optional<Choice> Resolve(std::string_view label, bool fromMeta) {
    std::optional<std::string> name = CanonicalName(label);
    if (!name) return std::nullopt;
    // A meta tag that could be read as ASCII is not in UTF-16 or UTF-32,
    // whatever it says; browsers take UTF-8 then.
    if (fromMeta && UnitBytes(*name) > 1) name = "UTF-8";
    // Browsers refuse UTF-7, which smuggles markup past filters; iconv also
    // counts a cut-off UTF-7 run differently depending on how the body was split.
    if (Squeezed(*name).find("UTF7") != std::string::npos) return std::nullopt;
    if (*name == "UTF-8" || *name == "CP932") return Choice{std::move(*name), {}};
    IconvHandle handle(*name);
    if (!handle.Valid()) return std::nullopt;
    return Choice{std::move(*name), std::move(handle)};
}

// Reads a tag's attributes from just after its name up to and past its '>',
// calling found(name, value) for each. False when the text ends first: an
// attribute cut off there may be cut short.
template <typename Found>
bool ReadAttributes(std::string_view text, std::size_t& pos, Found found) {
    const std::size_t n = text.size();
    for (;;) {
        while (pos < n && (IsHtmlBlank(text[pos]) || text[pos] == '/'))
            ++pos;
        if (pos >= n) return false;
        if (text[pos] == '>') {
            ++pos;
            return true;
        }
        const std::size_t nameStart = pos++;
        while (pos < n && !IsHtmlBlank(text[pos]) && text[pos] != '=' && text[pos] != '>' &&
               text[pos] != '/') {
            ++pos;
        }
        const std::string_view name = text.substr(nameStart, pos - nameStart);
        while (pos < n && IsHtmlBlank(text[pos]))
            ++pos;
        if (pos >= n) return false;
        if (text[pos] != '=') {
            found(name, std::string_view());
            continue;
        }
        ++pos;
        while (pos < n && IsHtmlBlank(text[pos]))
            ++pos;
        if (pos >= n) return false;
        std::string_view value;
        if (text[pos] == '"' || text[pos] == '\'') {
            const std::size_t close = text.find(text[pos], pos + 1);
            if (close == std::string_view::npos) return false;
            value = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            const std::size_t valueStart = pos;
            while (pos < n && !IsHtmlBlank(text[pos]) && text[pos] != '>')
                ++pos;
            if (pos >= n) return false;
            value = text.substr(valueStart, pos - valueStart);
        }
        found(name, value);
    }
}

// The first meta charset in head that iconv knows. Comments and the insides of
// other tags are skipped, as browsers do, so a meta tag quoted there is not taken.
std::optional<Choice> MetaCharset(std::string_view head) {
    std::size_t pos = 0;
    while ((pos = head.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = head.substr(pos);
        if (rest.starts_with("<!--")) {
            const std::size_t end = head.find("-->", pos + 2);
            if (end == std::string_view::npos) return std::nullopt;
            pos = end + 3;
        } else if (rest.size() > 5 && EqualsIgnoringCase(rest.substr(1, 4), "meta") &&
                   (IsHtmlBlank(rest[5]) || rest[5] == '/')) {
            pos += 5;
            std::optional<std::string_view> charset, httpEquiv, content;
            const bool complete =
                ReadAttributes(head, pos, [&](std::string_view name, std::string_view value) {
                    // The first of each attribute counts, as browsers take it.
                    if (EqualsIgnoringCase(name, "charset") && !charset) charset = value;
                    if (EqualsIgnoringCase(name, "http-equiv") && !httpEquiv) httpEquiv = value;
                    if (EqualsIgnoringCase(name, "content") && !content) content = value;
                });
            if (!complete) return std::nullopt;
            std::string label;
            if (charset) {
                label = *charset;
            } else if (httpEquiv && content &&
                       EqualsIgnoringCase(TrimHtmlBlanks(*httpEquiv), "content-type")) {
                label = CharsetParameter(*content);
            }
            if (!label.empty()) {
                if (std::optional<Choice> choice = Resolve(label, true)) return choice;
            }
        } else if (rest.size() > 1 &&
                   (IsAsciiLetter(rest[1]) ||
                    (rest.size() > 2 && rest[1] == '/' && IsAsciiLetter(rest[2])))) {
            pos += 2;
            while (pos < head.size() && !IsHtmlBlank(head[pos]) && head[pos] != '>' &&
                   head[pos] != '/') {
                ++pos;
            }
            if (!ReadAttributes(head, pos, [](std::string_view, std::string_view) {})) {
                return std::nullopt;
            }
        } else if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
            const std::size_t end = head.find('>', pos);
            if (end == std::string_view::npos) return std::nullopt;
            pos = end + 1;
        } else {
            ++pos;
        }
    }
    return std::nullopt;
}

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// ---------------------------------------------------------------------------

class TextDecoder::Impl {
public:
    Impl(std::string_view contentType, std::size_t keep, text::TextSink* textSink)
        : keep_(keep),
          // Every character fits in four bytes, in UTF-8 and CP932 alike.
          headLimit_(keep > SIZE_MAX / 4 ? SIZE_MAX : keep * 4),
          textSink_(textSink),
          sink_(keep, textSink) {
        if (std::optional<Choice> choice = Resolve(CharsetParameter(contentType), false)) {
            Start(std::move(*choice));
        }
    }

    void Feed(std::string_view bytes) {
        if (finished_) return;
        if (path_ == Path::Sniffing) {
            const std::size_t take = std::min(bytes.size(), kMetaWindow - sniffed_.size());
            sniffed_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (sniffed_.size() < kMetaWindow) return;
            Settle();
        }
        Decode(bytes);
    }

    void Finish() {
        if (finished_) return;
        if (path_ == Path::Sniffing) Settle();
        finished_ = true;
        switch (path_) {
            case Path::Sniffing:
                break;
            case Path::Utf8:
                utf8_.Finish(sink_);
                break;
            case Path::Cp932:
                cp932_.Finish(sink_);
                break;
            case Path::Iconv:
                iconv_->Finish(sink_);
                break;
            case Path::Guessing:
                FinishGuessing();
                return;
        }
        sink_.Flush();
        characters_ = sink_.Count();
        text_ = sink_.TakeText();
    }

    std::int64_t Characters() const { return characters_; }
    QString Text() const { return text_; }
    std::string Encoding() const { return finished_ ? encoding_ : std::string(); }

private:
    enum class Path { Sniffing, Utf8, Cp932, Iconv, Guessing };

    void Start(Choice choice) {
        encoding_ = std::move(choice.name);
        if (encoding_ == "UTF-8") {
            path_ = Path::Utf8;
            utf8_ = Utf8Decoder(/*skipByteOrderMark=*/true);
        } else if (encoding_ == "CP932") {
            path_ = Path::Cp932;
        } else {
            path_ = Path::Iconv;
            iconv_.emplace(std::move(choice.handle), encoding_);
        }
    }

    // Chooses the encoding from the start of the body and decodes what was held.
    void Settle() {
        const std::string head = std::move(sniffed_);
        sniffed_ = std::string();
        const std::string_view view(head);
        std::optional<Choice> choice = MetaCharset(view);
        if (!choice && view.starts_with("\xEF\xBB\xBF")) choice = Choice{"UTF-8", {}};
        if (!choice && view.starts_with("\xFF\xFE")) choice = Resolve("UTF-16LE", false);
        if (!choice && view.starts_with("\xFE\xFF")) choice = Resolve("UTF-16BE", false);
        if (choice) {
            Start(std::move(*choice));
        } else {
            path_ = Path::Guessing;
        }
        Decode(view);
    }

    void Decode(std::string_view bytes) {
        switch (path_) {
            case Path::Sniffing:
                break;
            case Path::Utf8:
                utf8_.Feed(Bytes(bytes), bytes.size(), sink_);
                break;
            case Path::Cp932:
                cp932_.Feed(Bytes(bytes), bytes.size(), sink_);
                break;
            case Path::Iconv:
                iconv_->Feed(bytes, sink_);
                break;
            case Path::Guessing:
                Guess(Bytes(bytes), bytes.size());
                break;
        }
    }

    // Counts the body as UTF-8 and as CP932 at once, until the end shows which it is.
    void Guess(const unsigned char* p, std::size_t n) {
        if (textSink_ != nullptr) HoldForSink(p, n);
        if (head_.size() < headLimit_) {
            head_.append(reinterpret_cast<const char*>(p), std::min(n, headLimit_ - head_.size()));
        }
        std::size_t i = 0;
        while (i < n) {
            if ((utf8_.Idle() || !utf8_.Valid()) && cp932_.Idle()) {
                const std::size_t run = AsciiRun(p + i, n - i);
                if (run > 0) {
                    if (utf8_.Valid()) utf8_.Ascii(p + i, run, utf8Count_);
                    cp932_.Ascii(p + i, run, cp932Count_);
                    i += run;
                    continue;
                }
            }
            const unsigned char b = p[i++];
            if (utf8_.Valid()) utf8_.Step(b, utf8Count_);
            cp932_.Step(b, cp932Count_);
        }
    }

    // While all of the body so far is ASCII, UTF-8 and CP932 read it alike, so it
    // is handed on at once; from the first other byte on, it waits for the choice.
    void HoldForSink(const unsigned char* p, std::size_t n) {
        // A full sink takes nothing more, and the rest of a long body is not looked at twice.
        if (textSink_->Full()) return;
        if (asciiSoFar_) {
            const std::size_t run = AsciiRun(p, n);
            if (run > 0) textSink_->Take(std::string_view(reinterpret_cast<const char*>(p), run));
            if (run == n) return;
            asciiSoFar_ = false;
            p += run;
            n -= run;
        }
        if (heldCut_ || textSink_->Full()) return;
        const std::size_t room = kHeldForSink - held_.size();
        held_.append(reinterpret_cast<const char*>(p), std::min(n, room));
        heldCut_ = n > room;
    }

    template <typename Decoder>
    void HandOnHeld() {
        if (held_.empty()) return;
        Sink forward(0, textSink_);
        Decoder decoder;
        decoder.Feed(Bytes(held_), held_.size(), forward);
        // Held bytes cut short may end inside a character, which is then not text.
        if (!heldCut_) decoder.Finish(forward);
        forward.Flush();
    }

    void FinishGuessing() {
        utf8_.Finish(utf8Count_);
        cp932_.Finish(cp932Count_);
        // The head holds at least keep_ characters, or the whole body.
        Sink kept(keep_);
        if (utf8_.Valid()) {
            encoding_ = "UTF-8";
            characters_ = utf8Count_.Count();
            Utf8Decoder decoder;
            decoder.Feed(Bytes(head_), head_.size(), kept);
            HandOnHeld<Utf8Decoder>();
        } else {
            encoding_ = "CP932";
            characters_ = cp932Count_.Count();
            Cp932Decoder decoder;
            decoder.Feed(Bytes(head_), head_.size(), kept);
            decoder.Finish(kept);
            HandOnHeld<Cp932Decoder>();
        }
        if (heldCut_) textSink_->Cut();
        text_ = kept.TakeText();
        head_ = std::string();
        held_ = std::string();
    }

    std::size_t keep_;
    std::size_t headLimit_;
    text::TextSink* textSink_;
    Path path_ = Path::Sniffing;
    bool finished_ = false;
    std::string encoding_;
    std::string sniffed_;  // the start of the body, while the encoding is unknown

    Sink sink_;  // for an encoding known from the start of the body or before
    Utf8Decoder utf8_;
    Cp932Decoder cp932_;
    std::optional<IconvDecoder> iconv_;

    // While guessing: both counts, and the raw start of the body for Text().
    Sink utf8Count_{0};
    Sink cp932Count_{0};
    std::string head_;
    // While guessing, for the text sink: whether the body has been ASCII so far, and
    // the bytes from its first other byte on.
    bool asciiSoFar_ = true;
    std::string held_;
    bool heldCut_ = false;

    std::int64_t characters_ = 0;
    QString text_;
};

TextDecoder::TextDecoder(std::string_view contentType, std::size_t keepCharacters,
                         text::TextSink* textSink)
    : impl_(std::make_unique<Impl>(contentType, keepCharacters, textSink)) {}

TextDecoder::~TextDecoder() = default;

void TextDecoder::Feed(std::string_view bytes) {
    impl_->Feed(bytes);
}
void TextDecoder::Finish() {
    impl_->Finish();
}
std::int64_t TextDecoder::Characters() const {
    return impl_->Characters();
}
QString TextDecoder::Text() const {
    return impl_->Text();
}
std::string TextDecoder::Encoding() const {
    return impl_->Encoding();
}

}  // namespace text
