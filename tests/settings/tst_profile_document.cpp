// The reading and writing rules of the settings file format, on file texts.
#include "settings/ProfileDocument.h"

#include <QtTest>

using settings::ProfileDocument;

namespace {

// The copy goes by length, not up to the first NUL, so the value with a NUL in it reaches Set
// whole.
std::string Str(const QByteArray& bytes) {
    return bytes.toStdString();
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot of the same name without that ending then runs once per row. A new rule of the
// format is thus a new row, not a new function.
class TestProfileDocument : public QObject {
    Q_OBJECT

private slots:
    // A row gives a whole file, the section and key to look up, and the outcome. Where found is
    // false the value column is not compared and stays empty.
    void reading_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");

        QTest::newRow("CRLF") << QByteArray("[Pos]\r\nleft=10\r\n") << QByteArray("Pos")
                              << QByteArray("left") << true << QByteArray("10");
        QTest::newRow("LF") << QByteArray("[Pos]\nleft=10\ntop=3\n") << QByteArray("Pos")
                            << QByteArray("top") << true << QByteArray("3");
        QTest::newRow("CR alone") << QByteArray("[Pos]\rleft=10\rtop=5\r") << QByteArray("Pos")
                                  << QByteArray("top") << true << QByteArray("5");
        // CR LF, LF and CR each end a line, even mixed within one file, and the last line counts
        // without any. z=3 is read although nothing follows it.
        QTest::newRow("mixed line ends, no final one")
            << QByteArray("[A]\r\nx=1\ny=2\rz=3") << QByteArray("A") << QByteArray("z") << true
            << QByteArray("3");
        // Blanks and tabs go from both ends of the line, of the key and of the value. The two
        // blanks inside the value stay.
        QTest::newRow("blanks and tabs trimmed")
            << QByteArray("[A]\r\n \t key \t= \t two  words \t\r\n") << QByteArray("A")
            << QByteArray("key") << true << QByteArray("two  words");
        // Quotes are how a value keeps blanks at its ends: what stands inside the pair is not
        // trimmed again.
        QTest::newRow("double quotes removed")
            << QByteArray("[A]\r\nk=\"  spaced  \"\r\n") << QByteArray("A") << QByteArray("k")
            << true << QByteArray("  spaced  ");
        // Trimming comes before the quotes are looked at. Otherwise the blank before the first
        // quote would hide the pair and they would stay in the value.
        QTest::newRow("single quotes removed")
            << QByteArray("[A]\r\nk= 'x' \r\n") << QByteArray("A") << QByteArray("k") << true
            << QByteArray("x");
        // A pair needs the same quote character at both ends. Here a double quote meets a single
        // one, so both are part of the value.
        QTest::newRow("unmatched quotes kept") << QByteArray("[A]\r\nk=\"x'\r\n") << QByteArray("A")
                                               << QByteArray("k") << true << QByteArray("\"x'");
        QTest::newRow("only one pair removed")
            << QByteArray("[A]\r\nk=\"\"x\"\"\r\n") << QByteArray("A") << QByteArray("k") << true
            << QByteArray("\"x\"");
        // One character is both the first and the last of this value. It must not count as a pair,
        // so removal needs a length of at least two.
        QTest::newRow("a lone quote stays") << QByteArray("[A]\r\nk=\"\r\n") << QByteArray("A")
                                            << QByteArray("k") << true << QByteArray("\"");
        // The line is split at its first equals sign: the key is k and the rest, a=b, is the
        // value.
        QTest::newRow("equals sign in the value")
            << QByteArray("[A]\r\nk=a=b\r\n") << QByteArray("A") << QByteArray("k") << true
            << QByteArray("a=b");
        // An empty value is still found. Callers can tell it from a missing key, for which Find
        // returns nothing.
        QTest::newRow("empty value") << QByteArray("[A]\r\nk=\r\n") << QByteArray("A")
                                     << QByteArray("k") << true << QByteArray();
        // The lookup asks for the key with its semicolon. The line is a comment even with blanks
        // before it, so it does not yield a key named ";k" either.
        QTest::newRow("comment") << QByteArray("[A]\r\n  ;k=1\r\n") << QByteArray("A")
                                 << QByteArray(";k") << false << QByteArray();
        QTest::newRow("commented key is no key") << QByteArray("[A]\r\n;k=1\r\n") << QByteArray("A")
                                                 << QByteArray("k") << false << QByteArray();
        QTest::newRow("line without equals sign") << QByteArray("[A]\r\nk\r\n") << QByteArray("A")
                                                  << QByteArray("k") << false << QByteArray();
        QTest::newRow("keys before any section belong to none")
            << QByteArray("k=1\r\n[A]\r\n") << QByteArray("A") << QByteArray("k") << false
            << QByteArray();
        // [a] is the same section as [A] because letter case does not count, yet the lookup ends
        // with the first one and gives 1, not 2.
        QTest::newRow("first of duplicate sections wins")
            << QByteArray("[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\n") << QByteArray("A")
            << QByteArray("k") << true << QByteArray("1");
        // Sections of the same name are not merged. The first [A] has no j, and the search does
        // not go on to the second.
        QTest::newRow("keys of a later duplicate section are not seen")
            << QByteArray("[A]\r\nk=1\r\n[A]\r\nj=2\r\n") << QByteArray("A") << QByteArray("j")
            << false << QByteArray();
        QTest::newRow("first of duplicate keys wins")
            << QByteArray("[A]\r\nk=1\r\nK=2\r\n") << QByteArray("A") << QByteArray("k") << true
            << QByteArray("1");
        QTest::newRow("names in other letter cases")
            << QByteArray("[POS]\r\nLeft=7\r\n") << QByteArray("pos") << QByteArray("LEFT") << true
            << QByteArray("7");
        QTest::newRow("blanks inside the brackets")
            << QByteArray("[ Pos ]\r\nleft=1\r\n") << QByteArray("Pos") << QByteArray("left")
            << true << QByteArray("1");
        QTest::newRow("missing section") << QByteArray("[A]\r\nk=1\r\n") << QByteArray("B")
                                         << QByteArray("k") << false << QByteArray();
        // 0x83 0x41 and 0x83 0x61 are two katakana whose trail bytes look like A and a.
        QTest::newRow("trail bytes are not case-folded")
            << QByteArray("[\x83\x41]\r\nk=1\r\n") << QByteArray("\x83\x61") << QByteArray("k")
            << false << QByteArray();
        // The same bytes on both sides do match, so the row before fails on the letter case of the
        // trail byte and not because the name is Japanese.
        QTest::newRow("Japanese section name")
            << QByteArray("[\x83\x41]\r\nk=1\r\n") << QByteArray("\x83\x41") << QByteArray("k")
            << true << QByteArray("1");
        // 0x83 0x5D is a katakana whose trail byte looks like "]".
        QTest::newRow("a trail byte does not close the section name")
            << QByteArray("[\x83\x5D\x83\x41]\r\nk=1\r\n") << QByteArray("\x83\x5D\x83\x41")
            << QByteArray("k") << true << QByteArray("1");
    }

    // Parses the file, looks up one key and then writes the document out again, so every row also
    // checks that reading keeps the bytes, odd line ends and comments included.
    void reading() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        const ProfileDocument doc = ProfileDocument::Parse(Str(file));
        const auto result = doc.Find(Str(section), Str(key));
        // QCOMPARE leaves the function on a mismatch, so the result is dereferenced below only
        // when it holds a value.
        QCOMPARE(result.has_value(), found);
        if (found) QCOMPARE(QByteArray::fromStdString(std::string(*result)), value);
        // Parsing alone never changes a byte.
        QCOMPARE(QByteArray::fromStdString(doc.Serialize()), file);
    }

    // A row gives the file before, one Set call, and the whole file after it. Comparing whole
    // files shows that the lines around the change are untouched, too.
    void writing_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("after");

        // The matching line is written anew as key=value, so its blanks go, but the key stays
        // "Left" as the file has it and not "left" as the caller does. The header keeps its
        // capitals as well.
        QTest::newRow("replaced in place, file's spelling kept")
            << QByteArray("; head\r\n[POS]\r\n  Left = 1 \r\ntop=2\r\n") << QByteArray("Pos")
            << QByteArray("left") << QByteArray("40")
            << QByteArray("; head\r\n[POS]\r\nLeft=40\r\ntop=2\r\n");
        // The new line goes directly below x=1, not in front of [B]. The blank line and the
        // comment between the sections stay where they were, next to [B].
        QTest::newRow("new key after the section's last key")
            << QByteArray("[A]\r\nx=1\r\n\r\n;c\r\n[B]\r\ny=2\r\n") << QByteArray("a")
            << QByteArray("z") << QByteArray("3")
            << QByteArray("[A]\r\nx=1\r\nz=3\r\n\r\n;c\r\n[B]\r\ny=2\r\n");
        // With no key to follow, the new line goes directly below the header and thus above the
        // comment.
        QTest::newRow("new key in a section without keys")
            << QByteArray("[A]\r\n;c\r\n[B]\r\n") << QByteArray("A") << QByteArray("z")
            << QByteArray("3") << QByteArray("[A]\r\nz=3\r\n;c\r\n[B]\r\n");
        QTest::newRow("new section at the end")
            << QByteArray("[A]\r\nx=1\r\n\r\n") << QByteArray("B") << QByteArray("y")
            << QByteArray("2") << QByteArray("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
        // x=1 has to be given a line end first, or the header would be glued to it as x=1[B].
        QTest::newRow("last line without a line end")
            << QByteArray("[A]\r\nx=1") << QByteArray("B") << QByteArray("y") << QByteArray("2")
            << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
        QTest::newRow("key after a last line without a line end")
            << QByteArray("[A]\nx=1") << QByteArray("A") << QByteArray("y") << QByteArray("2")
            << QByteArray("[A]\nx=1\ny=2\n");
        QTest::newRow("LF file keeps LF")
            << QByteArray("[A]\nx=1\n") << QByteArray("B") << QByteArray("y") << QByteArray("2")
            << QByteArray("[A]\nx=1\n[B]\ny=2\n");
        QTest::newRow("CR file keeps CR")
            << QByteArray("[A]\rx=1\r") << QByteArray("A") << QByteArray("y") << QByteArray("2")
            << QByteArray("[A]\rx=1\ry=2\r");
        // The line end is copied from the line above the insertion. The file begins with CR, but
        // x=1 ends with LF, so y=2 gets LF.
        QTest::newRow("new key ends as the line before it, not as the file's first")
            << QByteArray("[A]\rx=1\n\n[B]\n") << QByteArray("A") << QByteArray("y")
            << QByteArray("2") << QByteArray("[A]\rx=1\ny=2\n\n[B]\n");
        // An empty file has no line end to copy, so CRLF is the default. The row after this one
        // shows the same for a file whose single line has none.
        QTest::newRow("new file gets CRLF")
            << QByteArray() << QByteArray("Past") << QByteArray("check4") << QByteArray("0")
            << QByteArray("[Past]\r\ncheck4=0\r\n");
        QTest::newRow("one line without a line end gets CRLF")
            << QByteArray("; note") << QByteArray("A") << QByteArray("k") << QByteArray("v")
            << QByteArray("; note\r\n[A]\r\nk=v\r\n");
        // The second [A] has a y, but Set looks in the first section alone, as Find does. It adds
        // y=5 there, which is the value a later read gives; replacing y=2 would have no effect on
        // reading.
        QTest::newRow("first of duplicate sections takes a new key")
            << QByteArray("[A]\r\nx=1\r\n[A]\r\ny=2\r\n") << QByteArray("A") << QByteArray("y")
            << QByteArray("5") << QByteArray("[A]\r\nx=1\r\ny=5\r\n[A]\r\ny=2\r\n");
        QTest::newRow("first of duplicate keys replaced")
            << QByteArray("[A]\r\nk=1\r\nk=2\r\n") << QByteArray("A") << QByteArray("k")
            << QByteArray("3") << QByteArray("[A]\r\nk=3\r\nk=2\r\n");
        QTest::newRow("foreign lines untouched")
            << QByteArray("junk \x01\xff\r\n[A]\r\n  ; note \r\nno key here\r\nk=1\r\n\t\r\n")
            << QByteArray("A") << QByteArray("k") << QByteArray("2")
            << QByteArray("junk \x01\xff\r\n[A]\r\n  ; note \r\nno key here\r\nk=2\r\n\t\r\n");
        // Each CR and each LF turns into one blank, so the CR LF after a leaves two blanks and the
        // others one.
        QTest::newRow("CR and LF in a value become blanks")
            << QByteArray("[A]\r\n") << QByteArray("A") << QByteArray("k")
            << QByteArray("a\r\nb\rc\nd") << QByteArray("[A]\r\nk=a  b c d\r\n");
        // The line breaks would otherwise start a second [Past] section in the file. As blanks
        // they keep the whole text on the line of name_1, where a bracket has no meaning.
        QTest::newRow("a value cannot add a section")
            << QByteArray("[Past]\r\ncheck4=0\r\n[List]\r\n") << QByteArray("List")
            << QByteArray("name_1") << QByteArray("t\r\n[Past]\r\ncheck4=1")
            << QByteArray("[Past]\r\ncheck4=0\r\n[List]\r\nname_1=t  [Past]  check4=1\r\n");
        // Reading trims a bare value, so Set adds quotes to one with blanks at its ends.
        QTest::newRow("blanks at the ends are kept by quotes")
            << QByteArray("[A]\r\n") << QByteArray("A") << QByteArray("k") << QByteArray(" x ")
            << QByteArray("[A]\r\nk=\" x \"\r\n");
        // Reading takes one pair of quotes off. A value that has its own gets a second pair around
        // it, so its own pair is what remains.
        QTest::newRow("surrounding quotes are kept by quotes")
            << QByteArray("[A]\r\n") << QByteArray("A") << QByteArray("k") << QByteArray("'x'")
            << QByteArray("[A]\r\nk=\"'x'\"\r\n");
        // The length 3 is given because the constructor would otherwise stop at the NUL itself,
        // and the row would test a plain "a".
        QTest::newRow("cut at a NUL") << QByteArray("[A]\r\n") << QByteArray("A") << QByteArray("k")
                                      << QByteArray("a\0b", 3) << QByteArray("[A]\r\nk=a\r\n");
    }

    void writing() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, after);
        ProfileDocument doc = ProfileDocument::Parse(Str(before));
        doc.Set(Str(section), Str(key), Str(value));
        QCOMPARE(QByteArray::fromStdString(doc.Serialize()), after);
    }

    // The values are those that the reading rules could alter: blanks at the ends, quotes matched
    // and unmatched, a semicolon, brackets, an equals sign, nothing at all, and bytes above 0x7F.
    void write_then_read_gives_the_value_back_data() {
        QTest::addColumn<QByteArray>("value");
        int row = 0;
        for (const char* value : {"plain", " lead", "trail\t", "  ", "\"q\"", "'q'", "\"", "'a\"",
                                  "a=b", ";x", "[x]", "", "\x83\x41\x96\xbc"}) {
            // Rows are named by number because several of the values are blank or hard to read in
            // a test log.
            QTest::addRow("value %d", row++) << QByteArray(value);
        }
    }

    // Writes the value in both ways Set has: over an existing line in A, and as a new section with
    // a new key in B. Either must quote where needed.
    void write_then_read_gives_the_value_back() {
        QFETCH(QByteArray, value);
        ProfileDocument doc = ProfileDocument::Parse("[A]\r\nk=old\r\n");
        doc.Set("A", "k", Str(value));
        doc.Set("B", "k", Str(value));
        // Reads from the serialized text and not from the edited document, so what is compared has
        // gone through quoting and parsing.
        const ProfileDocument reread = ProfileDocument::Parse(doc.Serialize());
        QCOMPARE(QByteArray::fromStdString(std::string(*reread.Find("A", "k"))), value);
        QCOMPARE(QByteArray::fromStdString(std::string(*reread.Find("B", "k"))), value);
    }

    // The first key goes directly below [List], as that section has none, and each later one below
    // the key before it. So ";end" is pushed down and must stay last in the section, with [Past]
    // after it.
    void many_new_keys_keep_their_order_and_the_sections_around_them() {
        ProfileDocument doc =
            ProfileDocument::Parse("[Pos]\r\nleft=1\r\n[List]\r\n;end\r\n[Past]\r\n");
        std::string expected = "[Pos]\r\nleft=1\r\n[List]\r\n";
        for (int n = 1; n <= 2000; ++n) {
            const std::string key = "name_" + std::to_string(n);
            doc.Set("List", key, std::to_string(n));
            expected += key + "=" + std::to_string(n) + "\r\n";
        }
        expected += ";end\r\n[Past]\r\n";
        QCOMPARE(doc.Serialize(), expected);
        // A lookup after 2000 insertions shows that the document still finds lines at their new
        // places, again in other letter case.
        QCOMPARE(std::string(*doc.Find("list", "NAME_1234")), std::string("1234"));
    }
};

// The document needs no widgets or screen, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(TestProfileDocument)
#include "tst_profile_document.moc"
