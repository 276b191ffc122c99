#include "SimulatorOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>

#include "DeviceRecord.h"

namespace kelvaro::devsim {
namespace {

constexpr char Program[] = "kelvaro-devsim";
constexpr int MaxConfigNesting = 8;
// Enough for a flood that overruns a default receive buffer many times over.
constexpr unsigned long MaxJunk = 1'000'000;
// Member MACs count up in the last two bytes.
constexpr unsigned long MaxCrowd = 65536;

[[noreturn]] void Fail(const std::string& option, const std::string& why) {
    throw UsageError("--" + option + ": " + why);
}

// Decimal, or hexadecimal with 0x. No octal: "010" is ten, as a person typing it means.
unsigned long ParseNumber(const std::string& option, const std::string& text, unsigned long max) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    unsigned long value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        Fail(option, "'" + text + "' is not a number");
    if (value > max) Fail(option, "'" + text + "' is larger than " + std::to_string(max));
    return value;
}

std::uint8_t ParseByte(const std::string& option, const std::string& text) {
    return static_cast<std::uint8_t>(ParseNumber(option, text, 255));
}

Ipv4Address ParseIpv4(const std::string& option, const std::string& text) {
    const auto address = ParseAddress(text);
    if (!address) Fail(option, "'" + text + "' is not a dotted-quad IPv4 address like 198.18.0.10");
    return *address;
}

void ParseMac(const std::string& option, const std::string& text, ConfigDatagram& record) {
    const auto mac = ParseMacAddress(text);
    if (!mac) Fail(option, "'" + text + "' is not a MAC address like 00:1A:2B:3C:4D:5E");
    std::copy(mac->begin(), mac->end(), record.begin() + field::MacAddress);
}

void ParseVersion(const std::string& option, const std::string& text, ConfigDatagram& record) {
    const auto dot = text.find('.');
    if (dot == std::string::npos) Fail(option, "'" + text + "' is not MAJOR.MINOR");
    record[field::FirmwareMajor] = ParseByte(option, text.substr(0, dot));
    record[field::FirmwareMinor] = ParseByte(option, text.substr(dot + 1));
}

void ParseRaw(const std::string& option, const std::string& text, ConfigDatagram& record) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) Fail(option, "'" + text + "' is not OFFSET=HEXBYTES");
    const std::size_t offset = ParseNumber(option, text.substr(0, equals), DatagramSize);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ParseHexBytes(text.substr(equals + 1));
    } catch (const UsageError& error) {
        Fail(option, error.what());
    }
    // Bytes 0-25 are the reply header and version, which the device always sends itself.
    if (offset < field::MacAddress || offset + bytes.size() > DatagramSize)
        Fail(option, "bytes must lie within 26..127");
    std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<long>(offset));
}

// One option: its value's name in the help (empty for a switch) and what it does to the options.
struct OptionRule {
    const char* valueName;
    std::function<void(SimulatorOptions&, const std::string& name, const std::string& value)> apply;
};

template <std::size_t Offset>
OptionRule ByteField() {
    return {"N", [](SimulatorOptions& o, const std::string& n, const std::string& v) {
                o.record[Offset] = ParseByte(n, v);
            }};
}

template <std::size_t Offset>
OptionRule AddressField() {
    return {"A.B.C.D", [](SimulatorOptions& o, const std::string& n, const std::string& v) {
                WriteAddressAt(o.record, Offset, ParseIpv4(n, v));
            }};
}

OptionRule Flag(bool SimulatorOptions::*member) {
    return {"", [member](SimulatorOptions& o, const std::string&, const std::string&) {
                o.*member = true;
            }};
}

OptionRule Text(std::string SimulatorOptions::*member) {
    return {"FILE", [member](SimulatorOptions& o, const std::string&, const std::string& v) {
                o.*member = v;
            }};
}

const std::map<std::string, OptionRule>& OptionTable() {
    static const std::map<std::string, OptionRule> table = {
        {"mac",
         {"XX:XX:XX:XX:XX:XX", [](SimulatorOptions& o, const std::string& n,
                                  const std::string& v) { ParseMac(n, v, o.record); }}},
        {"version",
         {"MAJOR.MINOR", [](SimulatorOptions& o, const std::string& n,
                            const std::string& v) { ParseVersion(n, v, o.record); }}},
        {"capabilities", ByteField<field::Capabilities>()},
        {"capabilities-ext", ByteField<field::CapabilitiesExt>()},
        {"saved-flags", ByteField<field::SavedFlags>()},
        {"current-flags", ByteField<field::CurrentFlags>()},
        {"saved-source", ByteField<field::SavedIpSource>()},
        {"current-source", ByteField<field::CurrentIpSource>()},
        {"saved-ip", AddressField<field::SavedIp>()},
        {"saved-mask", AddressField<field::SavedMask>()},
        {"saved-gateway", AddressField<field::SavedGateway>()},
        {"current-ip", AddressField<field::CurrentIp>()},
        {"current-mask", AddressField<field::CurrentMask>()},
        {"current-gateway", AddressField<field::CurrentGateway>()},
        {"raw",
         {"OFFSET=HEXBYTES", [](SimulatorOptions& o, const std::string& n,
                                const std::string& v) { ParseRaw(n, v, o.record); }}},
        {"answer-twice", Flag(&SimulatorOptions::answerTwice)},
        {"delay-ms",
         {"N",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              o.delayMs = static_cast<int>(ParseNumber(n, v, 60'000));
          }}},
        {"reply-size",
         {"N", [](SimulatorOptions& o, const std::string& n,
                  const std::string& v) { o.replySize = ParseNumber(n, v, MaxDatagramPayload); }}},
        {"malformed", Flag(&SimulatorOptions::malformed)},
        {"headerless", Flag(&SimulatorOptions::headerless)},
        {"junk",
         {"N", [](SimulatorOptions& o, const std::string& n,
                  const std::string& v) { o.junk = ParseNumber(n, v, MaxJunk); }}},
        {"crowd",
         {"N",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              o.crowd = ParseNumber(n, v, MaxCrowd);
              if (o.crowd == 0) Fail(n, "needs at least one member");
          }}},
        {"crowd-first",
         {"A.B.C.D",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              ParseIpv4(n, v);
              o.crowdFirst = v;
          }}},
        {"ignore-writes-while-protected", Flag(&SimulatorOptions::ignoreWritesWhileProtected)},
        {"ignore-first-writes",
         {"N",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              o.ignoreFirstWrites = static_cast<int>(ParseNumber(n, v, 1'000'000));
          }}},
        {"malformed-only",
         {"",
          [](SimulatorOptions& o, const std::string&, const std::string&) {
              o.malformed = true;
              o.malformedOnly = true;
          }}},
        {"text-reply",
         {"HEX",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              try {
                  o.textReply = ParseHexBytes(v);
              } catch (const UsageError& error) {
                  Fail(n, error.what());
              }
          }}},
        {"text-reply-size",
         {"N",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              o.textReplySize = ParseNumber(n, v, MaxDatagramPayload);
          }}},
        {"text-from-other-first", Flag(&SimulatorOptions::textFromOtherFirst)},
        {"text-silent", Flag(&SimulatorOptions::textSilent)},
        {"alt-ip",
         {"A.B.C.D",
          [](SimulatorOptions& o, const std::string& n, const std::string& v) {
              ParseIpv4(n, v);
              o.altIp = v;
          }}},
        {"record", Text(&SimulatorOptions::recordFile)},
        {"search-log", Text(&SimulatorOptions::searchLogFile)},
        {"ready-file", Text(&SimulatorOptions::readyFile)},
        {"help", Flag(&SimulatorOptions::help)},
    };
    return table;
}

constexpr char ConfigOption[] = "config";

bool IsSwitch(const std::string& name) {
    const auto rule = OptionTable().find(name);
    return rule != OptionTable().end() && *rule->second.valueName == '\0';
}

// A switch may be written --answer-twice=1 or =true (as a file line answer-twice=1 becomes);
// the parser knows switches only bare.
std::vector<std::string> BareSwitches(std::vector<std::string> arguments) {
    for (std::string& argument : arguments) {
        if (argument == "--") break;
        const auto equals = argument.find('=');
        if (argument.rfind("--", 0) != 0 || equals == std::string::npos) continue;
        const std::string value = argument.substr(equals + 1);
        if (IsSwitch(argument.substr(2, equals - 2)) && (value == "1" || value == "true"))
            argument.resize(equals);
    }
    return arguments;
}

void ApplyArguments(SimulatorOptions& options, const std::vector<std::string>& arguments,
                    int nesting);

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A file of options, one per line as key=value (or key alone for a switch); '#' starts a
// comment line. Its options take effect where the --config option stands.
void ApplyConfigFile(SimulatorOptions& options, const std::string& path, int nesting) {
    if (nesting >= MaxConfigNesting) Fail(ConfigOption, "files nested too deeply");
    std::ifstream file(path);
    if (!file) Fail(ConfigOption, "cannot read '" + path + "'");
    std::vector<std::string> arguments;
    std::string line;
    while (std::getline(file, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string key = line.substr(first);
        std::string value;
        const auto equals = key.find('=');
        if (equals != std::string::npos) {
            value = Trim(key.substr(equals + 1));
            key.resize(equals);
        }
        key = Trim(key);
        if (key.rfind("--", 0) != 0) key = "--" + key;
        arguments.push_back(equals == std::string::npos ? key : key + "=" + value);
    }
    ApplyArguments(options, arguments, nesting + 1);
}

// The parser's own complaint, reworded as the simulator's other complaints are.
[[noreturn]] void FailToParse(const QCommandLineParser& parser) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.front();
        throw UsageError("unknown option " + std::string(name.size() == 1 ? "-" : "--") +
                         name.toStdString());
    }
    const std::string text = parser.errorText().toStdString();
    const auto quoted = [&](const std::string& lead) -> std::optional<std::string> {
        if (text.rfind(lead, 0) != 0) return std::nullopt;
        const auto end = text.find('\'', lead.size());
        std::string name = text.substr(lead.size(), end - lead.size());
        return name.substr(name.find_first_not_of('-'));
    };
    if (const auto name = quoted("Missing value after '")) Fail(*name, "needs a value");
    if (const auto name = quoted("Unexpected value after '")) Fail(*name, "takes no value");
    throw UsageError(text);
}

void ApplyArguments(SimulatorOptions& options, const std::vector<std::string>& arguments,
                    int nesting) {
    QCommandLineParser parser;
    parser.addOption({QString::fromLatin1(ConfigOption), {}, QStringLiteral("FILE")});
    for (const auto& [name, rule] : OptionTable())
        parser.addOption({QString::fromStdString(name), {}, QString::fromLatin1(rule.valueName)});

    QStringList words{QString::fromLatin1(Program)};
    for (const std::string& argument : BareSwitches(arguments))
        words.push_back(QString::fromStdString(argument));
    if (!parser.parse(words)) FailToParse(parser);
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty())
        throw UsageError("unexpected argument '" + stray.front().toStdString() + "'");

    // In the order given, so that a later option wins over an earlier one and a file's options
    // stand where its --config stands.
    std::map<QString, int> taken;
    for (const QString& name : parser.optionNames()) {
        const QStringList values = parser.values(name);
        const int index = taken[name]++;
        const std::string value = index < values.size() ? values.at(index).toStdString() : "";
        const std::string key = name.toStdString();
        if (key == ConfigOption)
            ApplyConfigFile(options, value, nesting);
        else
            OptionTable().at(key).apply(options, key, value);
    }
}

}  // namespace

SimulatorOptions ParseSimulatorArguments(const std::vector<std::string>& arguments) {
    SimulatorOptions options;
    // A device nobody described still needs a MAC address to be told apart.
    const std::uint8_t defaultMac[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::copy(std::begin(defaultMac), std::end(defaultMac),
              options.record.begin() + field::MacAddress);
    ApplyArguments(options, arguments, 0);
    if (options.textFromOtherFirst && options.altIp.empty())
        throw UsageError("--text-from-other-first needs --alt-ip");
    if (options.crowd > 0 && options.crowdFirst.empty())
        throw UsageError("--crowd needs --crowd-first");
    if (!options.crowdFirst.empty() && options.crowd == 0)
        throw UsageError("--crowd-first needs --crowd");
    return options;
}

std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.size() % 2 != 0) throw UsageError("odd number of hex digits in '" + text + "'");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (error != std::errc() || end != digits.data() + i + 2)
            throw UsageError("'" + text + "' is not hex bytes");
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += Digits[data[i] >> 4];
        text += Digits[data[i] & 0x0F];
    }
    return text;
}

std::string UsageText() {
    return R"(Usage: kelvaro-devsim [OPTION]...
Stands in for one network device: answers Search requests on UDP port 5002 with its
Founded reply, takes Config requests carrying its MAC address, and answers text
datagrams on UDP port 5001. Run it only on an isolated test network.

Device record (numbers are decimal or 0x-hex; later options win):
  --mac XX:XX:XX:XX:XX:XX   MAC address (default 02:00:00:00:00:01)
  --version MAJOR.MINOR     firmware version, each 0-255
  --capabilities N          byte 32          --capabilities-ext N   byte 33
  --saved-flags N           byte 34          --current-flags N      byte 66
  --saved-source N          byte 64          --current-source N     byte 65
  --saved-ip A.B.C.D        --saved-mask A.B.C.D      --saved-gateway A.B.C.D
  --current-ip A.B.C.D      --current-mask A.B.C.D    --current-gateway A.B.C.D
  --raw OFFSET=HEXBYTES     raw record bytes within 26..127 (repeatable)
  --config FILE             read options from FILE, one key=value per line

Discovery misbehaviour:
  --answer-twice            two identical Founded replies per Search
  --delay-ms N              answer N ms late
  --reply-size N            cut the reply to N bytes, or pad it to N bytes
  --malformed               send a near-Founded datagram before each reply
  --malformed-only          ... and no proper reply
  --headerless              the reply's first 24 bytes are no Founded header, so that
                            it is no reply at all (with --reply-size: junk of that size)
  --junk N                  N datagrams of 128 bytes of junk around each reply, half
                            before it and half after it
  --crowd N                 answer each Search as N devices: member i (from 0) answers
                            from address --crowd-first + i, with the MAC address plus i
                            in its last two bytes; only member 0 misbehaves as asked
                            and takes writes.
                            The addresses need not be local when the simulator may send
                            from any address (CAP_NET_ADMIN, as in the lab)
  --crowd-first A.B.C.D     address of member 0

Configuration misbehaviour (Config requests carrying the device's MAC address):
  --ignore-writes-while-protected
                            ignore them while saved flags bit 5 (write protection) is
                            set, as a device whose WP jumper is in place does
  --ignore-first-writes N   ignore the first N of them and take the later ones
                            (N = 1: the write takes at the second attempt)

Text exchange on port 5001 (default: echo):
  --text-reply HEX          fixed reply (may be empty)
  --text-reply-size N       reply of N bytes 'A'..'Z'
  --text-from-other-first   first send "OTHER" from --alt-ip
  --text-silent             never answer
  --alt-ip A.B.C.D          second local address of the device

Files and sockets:
  --record FILE             append each taken Config request as one hex line
  --search-log FILE         append one line per Search request received
  --ready-file FILE         written once the sockets are bound ("reboots N"),
                            rewritten after every reboot
  --help                    this text

Signals: SIGHUP reboots (after-reboot values become current); SIGTERM/SIGINT end it.
)";
}

}  // namespace kelvaro::devsim
