#include "SettingsLayout.h"

#include "text/Codepage.h"

#include <QSet>

namespace settings {
namespace {

// The most a page's rules take in the file, and so the buffer that reads them.
constexpr std::size_t kMostIgnoredLineBytes = 1u << 16;

bool Escaped(char32_t c, bool asKey) {
    if (c == U'%' || c < 0x20 || c == 0x7F) return true;
    if (!asKey) return false;
    return c == U'=' || c == U';' || c == U'[' || c == U']' || c == U' ' || c == U'"' ||
           c == U'\'' || (c >= U'A' && c <= U'Z');
}

void AppendEscapes(QString& out, const QString& character) {
    for (const char byte : character.toUtf8())
        out +=
            u'%' +
            QString::number(static_cast<unsigned char>(byte), 16).toUpper().rightJustified(2, u'0');
}

QString RowKey(const char* prefix, int number) {
    return QString::fromLatin1(prefix) + QString::number(number);
}

}  // namespace

WindowPlace ReadWindowPlace(const modIniFile& ini, const QString& section) {
    return {ini.IniReadInt(section, kLeftKey, 4000),
            FitInt16(ini.IniReadInt(section, kTopKey, 2200), 2200)};
}

void WriteWindowPlace(const modIniFile& ini, const QString& section, int left, int top) {
    ini.IniWriteString(section, kLeftKey, QString::number(left));
    ini.IniWriteString(section, kTopKey, QString::number(top));
}

RowKeys RowKeysOf(int number) {
    return {RowKey("name_", number), RowKey("url_", number), RowKey("check_", number),
            RowKey("mode_", number), RowKey("size_", number)};
}

bool WriteRowSize(const modIniFile& ini, int number, std::int32_t size) {
    return ini.IniWriteString(kListSection, RowKeysOf(number).size, QString::number(size));
}

QString ToProfileText(const QString& text, bool asKey) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        i += length;
        const char32_t c = character.toUcs4().value(0);
        const bool held = c < 0x80 || text::FromAnsi(text::ToAnsi(character)) == character;
        if (Escaped(c, asKey) || !held) {
            AppendEscapes(out, character);
        } else {
            out += character;
        }
    }
    return out;
}

QString FromProfileText(const QString& text) {
    if (!text.contains(u'%')) return text;
    // Escapes stand for UTF-8 bytes; what lies between them is itself.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

QHash<QString, QStringList> IgnoredLinesOf(const modIniFile& ini) {
    QHash<QString, QStringList> rules;
    const auto snapshot = ini.BeginReadSnapshot();
    for (const QString& key : ini.IniReadKeys(kIgnoredLinesSection)) {
        const QString value =
            ini.IniReadString(kIgnoredLinesSection, key, QString(), kMostIgnoredLineBytes);
        QStringList lines;
        for (const QString& line : value.split(u'\t', Qt::SkipEmptyParts))
            lines << FromProfileText(line);
        if (!lines.isEmpty()) rules.insert(FromProfileText(key), lines);
    }
    return rules;
}

bool WriteIgnoredLines(const modIniFile& ini, const QString& address, const QStringList& rules) {
    const QString key = ToProfileText(address, true);
    if (rules.isEmpty()) return ini.IniDeleteKey(kIgnoredLinesSection, key);
    QStringList values;
    qsizetype bytes = 0;
    for (const QString& rule : rules) {
        const QString value = ToProfileText(rule, false);
        // The newest rules give way: what is written must read back whole.
        bytes += text::ToAnsi(value).size() + 1;
        if (bytes >= qsizetype(kMostIgnoredLineBytes)) break;
        values << value;
    }
    return ini.IniWriteString(kIgnoredLinesSection, key, values.join(u'\t'));
}

void KeepIgnoredLinesOf(const modIniFile& ini, const QStringList& addresses) {
    QSet<QString> kept;
    for (const QString& address : addresses)
        kept.insert(ToProfileText(address, true).toLower());
    for (const QString& key : ini.IniReadKeys(kIgnoredLinesSection)) {
        if (!kept.contains(key.toLower())) ini.IniDeleteKey(kIgnoredLinesSection, key);
    }
}

int ReadPatrolInterval(const modIniFile& ini) {
    const QString stored = ini.IniReadString(kPastSection, kIntervalKey, QString()).trimmed();
    if (stored.isEmpty() || stored.size() > 5) return 0;
    int minutes = 0;
    for (const QChar c : stored) {
        if (c < u'0' || c > u'9') return 0;  // "30 分", "-5", "1e3" and the like are no interval
        minutes = minutes * 10 + (c.unicode() - u'0');
    }
    return minutes >= 1 && minutes <= kLongestPatrolInterval ? minutes : 0;
}

}  // namespace settings
