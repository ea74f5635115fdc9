#include "Codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace text {
namespace {

// One iconv descriptor per direction and thread: opening one costs far more
// than a conversion, and a descriptor must not be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of input. At a sequence the target cannot hold or the source
    // does not allow, appends replacement(the sequence's bytes left) and skips
    // skipLength(first byte) bytes.
    template <typename Replacement, typename SkipLength>
    std::string Convert(std::string_view input, Replacement replacement, SkipLength skipLength) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.reserve(input.size() * 3 / 2 + 8);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char buffer[512];
        while (inLeft > 0) {
            char* o = buffer;
            std::size_t oLeft = sizeof buffer;
            const std::size_t result = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(buffer, static_cast<std::size_t>(o - buffer));
            if (result != static_cast<std::size_t>(-1) || errno == E2BIG) {
                continue;
            }
            out.append(replacement(std::string_view(in, inLeft)));
            const std::size_t skip = std::min(inLeft, skipLength(static_cast<unsigned char>(*in)));
            in += skip;
            inLeft -= skip;
        }
        return out;
    }

private:
    iconv_t cd_;
};

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

Converter& ToAnsiConverter() {
    thread_local Converter toAnsi("CP932", "UTF-8");
    return toAnsi;
}

// The code point a UTF-8 sequence begins with (as QString::toUtf8 writes them: valid).
char32_t FirstCodePoint(std::string_view utf8) {
    const auto byte = [&](std::size_t i) {
        return i < utf8.size() ? static_cast<char32_t>(static_cast<unsigned char>(utf8[i]) & 0x3F)
                               : char32_t{0};
    };
    const auto lead = static_cast<unsigned char>(utf8[0]);
    switch (Utf8SequenceLength(lead)) {
        case 4:
            return (char32_t{lead} & 0x07) << 18 | byte(1) << 12 | byte(2) << 6 | byte(3);
        case 3:
            return (char32_t{lead} & 0x0F) << 12 | byte(1) << 6 | byte(2);
        case 2:
            return (char32_t{lead} & 0x1F) << 6 | byte(1);
        default:
            return lead;
    }
}

std::string Reference(char32_t codePoint) {
    return "&#x" + QByteArray::number(static_cast<uint>(codePoint), 16).toUpper().toStdString() +
           ";";
}

// Whether the code page holds the character (as itself or as the character
// Windows shows for it).
bool CodePageHolds(char32_t codePoint) {
    if (codePoint < 0x80) return true;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    const QByteArray utf8 = QString::fromUcs4(&codePoint, 1).toUtf8();
    bool held = true;
    ToAnsiConverter().Convert(
        View(utf8),
        [&](std::string_view) {
            held = false;
            return std::string_view();
        },
        Utf8SequenceLength);
    return held;
}

// A reference "&#x" hex digits ";" at text[at] that FromAnsiKeeping turns
// back into a character: of one the code page cannot hold, or of "&".
// Its length and character; a length of 0 when there is none.
std::pair<qsizetype, char32_t> ReferenceAt(const QString& text, qsizetype at) {
    constexpr qsizetype kMostDigits = 6;
    if (!QStringView(text).sliced(at).startsWith(u"&#x")) return {0, 0};
    char32_t value = 0;
    qsizetype i = at + 3;
    for (; i < text.size() && i - (at + 3) < kMostDigits; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0) break;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    if (i == at + 3 || i >= text.size() || text[i] != u';') return {0, 0};
    if (value != U'&' && CodePageHolds(value)) return {0, 0};
    return {i + 1 - at, value};
}

}  // namespace

std::string ToAnsi(const QString& text) {
    // Most texts (section and key names, numbers, addresses) are ASCII.
    if (IsAscii(text)) {
        std::string ascii(static_cast<std::size_t>(text.size()), '\0');
        std::transform(text.begin(), text.end(), ascii.begin(),
                       [](QChar c) { return static_cast<char>(c.unicode()); });
        return ascii;
    }
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (IsAscii(bytes)) {
        return std::string(bytes);
    }
    return ToAnsiConverter().Convert(
        bytes, [](std::string_view) { return std::string_view("?"); }, Utf8SequenceLength);
}

std::string ToAnsiKeeping(const QString& text) {
    if (IsAscii(text) && !text.contains(u"&#x")) return ToAnsi(text);
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && ReferenceAt(text, i).first != 0) {
            escaped += u"&#x26;";
        } else {
            escaped += text[i];
        }
    }
    const QByteArray utf8 = escaped.toUtf8();
    return ToAnsiConverter().Convert(
        View(utf8), [](std::string_view at) { return Reference(FirstCodePoint(at)); },
        Utf8SequenceLength);
}

QString FromAnsiKeeping(std::string_view bytes) {
    const QString text = FromAnsi(bytes);
    if (!text.contains(u"&#x")) return text;
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const auto [length, character] = ReferenceAt(text, i);
        if (length == 0) {
            kept += text[i++];
            continue;
        }
        if (character >= 0xD800 && character <= 0xDFFF) {
            kept += QChar(static_cast<char16_t>(character));
        } else {
            kept += QString::fromUcs4(&character, 1);
        }
        i += length;
    }
    return kept;
}

QString FromAnsi(std::string_view bytes) {
    if (IsAscii(bytes)) {
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    thread_local Converter fromAnsi("UTF-8", "CP932");
    const std::string utf8 = fromAnsi.Convert(
        bytes, [](std::string_view) { return std::string_view("\xEF\xBF\xBD"); },
        [](unsigned char) -> std::size_t { return 1; });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::size_t AnsiPrefixLength(std::string_view bytes, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const bool pair =
            IsAnsiLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size();
        const std::size_t next = i + (pair ? 2 : 1);
        if (next > maxBytes) break;
        i = next;
    }
    return i;
}

std::string FoldAnsiName(std::string_view name) {
    std::string folded(name);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        if (IsAnsiLeadByte(c)) {
            ++i;  // the trail byte may look like an ASCII letter
        } else if (c >= 'A' && c <= 'Z') {
            folded[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

}  // namespace text
