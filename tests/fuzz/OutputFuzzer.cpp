// kelvaro-cli's output formats over arbitrary field texts.
//
// Input: u8 field count (1-6) and record count (1-4) in its low and high nibble, then per field
// a u8 length and that many bytes, one record's fields after another (text that is not UTF-8 is
// first read as UTF-8 with replacement characters, as text from a device or the system reaches
// the formats through Qt).
//
// Every JSON and JSON Lines output parses and gives back each text; every CSV output reads back
// through the small RFC 4180 reader below to the same texts, a text that a spreadsheet would
// take for a formula behind a single quote; TSV keeps one line per record and one tab between
// fields; ForTerminal leaves no control byte but tab.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Output.h"

using namespace kelvaro;
using namespace kelvaro::cli;

namespace {

constexpr const char* Keys[] = {"name", "text", "interface_name", "note", "f4", "f5"};

std::string AsUtf8(const std::vector<std::uint8_t>& bytes) {
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size()));
    return QString::fromUtf8(raw).toUtf8().toStdString();
}

// RFC 4180: records end in CRLF, fields are joined by commas, a quoted field doubles its quotes
// and may hold commas and line breaks. Returns false on text that is not such a file.
bool ReadCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::vector<std::string> fields;
        while (true) {
            std::string field;
            if (at < text.size() && text[at] == '"') {
                ++at;
                while (true) {
                    if (at >= text.size()) return false;
                    if (text[at] == '"') {
                        if (at + 1 < text.size() && text[at + 1] == '"') {
                            field += '"';
                            at += 2;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    field += text[at++];
                }
            } else {
                while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '"')
                    field += text[at++];
                if (at < text.size() && text[at] == '"') return false;
            }
            fields.push_back(field);
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (text.compare(at, 2, "\r\n") != 0) return false;
            at += 2;
            break;
        }
        records.push_back(fields);
    }
    return true;
}

bool IsFormulaStart(const std::string& text) {
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                             text[0] == '\t' || text[0] == '\r');
}

// A whole number with its sign, as "-12": a spreadsheet reads it as the number it is.
bool IsSignedWholeNumber(const std::string& text) {
    if (text.size() < 2 || (text[0] != '-' && text[0] != '+')) return false;
    return text.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Text a spreadsheet takes for a formula: it begins with one of = + - @ tab CR and, after that,
// holds something other than digits, '.' and ',' (or nothing at all).
bool IsFormula(const std::string& text) {
    return IsFormulaStart(text) &&
           (text.size() < 2 || text.find_first_not_of("0123456789.,", 1) != std::string::npos);
}

// The CSV cell of `text` read back: the text itself, or the text behind a single quote when a
// spreadsheet would take it for a formula. A signed whole number stays as it is; a signed number
// with a decimal point or comma may go either way.
bool CsvGivesBack(const std::string& cell, const std::string& text) {
    if (cell == text) return !IsFormula(text);
    return IsFormulaStart(text) && !IsSignedWholeNumber(text) && cell == "'" + text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t counts = input.Byte();
    const std::size_t fieldCount = (counts & 0x0F) % 6 + 1;
    const std::size_t recordCount = (counts >> 4) % 4 + 1;

    std::vector<std::string> keys(Keys, Keys + fieldCount);
    std::vector<std::vector<std::string>> texts(recordCount);
    std::vector<Record> records(recordCount);
    for (std::size_t r = 0; r < recordCount; ++r) {
        for (std::size_t f = 0; f < fieldCount; ++f) {
            texts[r].push_back(AsUtf8(input.Bytes(input.Byte())));
            records[r].push_back(Field{Keys[f], texts[r].back()});
        }
    }

    // JSON: one array of objects, and one object per line.
    QJsonParseError error{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(records)), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && json.isArray());
    const QJsonArray array = json.array();
    FUZZ_CHECK(static_cast<std::size_t>(array.size()) == recordCount);
    const std::string lines = FormatJsonLines(records);
    std::size_t lineStart = 0;
    for (std::size_t r = 0; r < recordCount; ++r) {
        const std::size_t lineEnd = lines.find('\n', lineStart);
        FUZZ_CHECK(lineEnd != std::string::npos);
        const QJsonDocument line = QJsonDocument::fromJson(
            QByteArray::fromStdString(lines.substr(lineStart, lineEnd - lineStart)), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && line.isObject());
        lineStart = lineEnd + 1;
        for (std::size_t f = 0; f < fieldCount; ++f) {
            const QString expected = QString::fromStdString(texts[r][f]);
            FUZZ_CHECK(array.at(static_cast<qsizetype>(r)).toObject().value(Keys[f]).toString() ==
                       expected);
            FUZZ_CHECK(line.object().value(Keys[f]).toString() == expected);
        }
    }
    FUZZ_CHECK(lineStart == lines.size());

    // CSV: the header, then each record's texts.
    std::vector<std::vector<std::string>> csv;
    FUZZ_CHECK(ReadCsv(FormatCsv(keys, records), csv));
    FUZZ_CHECK(csv.size() == recordCount + 1);
    FUZZ_CHECK(csv[0] == keys);
    for (std::size_t r = 0; r < recordCount; ++r) {
        FUZZ_CHECK(csv[r + 1].size() == fieldCount);
        for (std::size_t f = 0; f < fieldCount; ++f)
            FUZZ_CHECK(CsvGivesBack(csv[r + 1][f], texts[r][f]));
    }
    for (std::size_t f = 0; f < fieldCount; ++f) {
        std::vector<std::vector<std::string>> one;
        FUZZ_CHECK(ReadCsv(CsvField(texts[0][f]) + "\r\n", one));
        FUZZ_CHECK(one.size() == 1 && one[0].size() == 1 && CsvGivesBack(one[0][0], texts[0][f]));
    }

    // TSV: one line per record (and the header), fields joined by single tabs.
    const std::string tsv = FormatTsv(keys, records);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(tsv.begin(), tsv.end(), '\n')) ==
               recordCount + 1);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(tsv.begin(), tsv.end(), '\t')) ==
               (recordCount + 1) * (fieldCount - 1));

    // The terminal gets no control byte but tab.
    for (const auto& record : texts)
        for (const std::string& text : record)
            for (const char c : ForTerminal(text)) {
                const auto byte = static_cast<unsigned char>(c);
                FUZZ_CHECK((byte >= 0x20 || byte == '\t') && byte != 0x7F);
            }
    // Raw bytes too, as an interface name may hold them.
    const std::vector<std::uint8_t> raw = input.Rest();
    for (const char c : ForTerminal(std::string(raw.begin(), raw.end()))) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 || byte == '\t') && byte != 0x7F);
    }
    return 0;
}
