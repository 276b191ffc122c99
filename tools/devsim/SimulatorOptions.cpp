/*
 * Turns the simulator's command-line words into a SimulatorOptions, mostly by writing fields of
 * the device record. One table of option rules drives both the help text and how each value is
 * applied. ApplyArguments rewrites switches given as =1 or =true to bare form, refuses unknown
 * options, values given to switches and missing values in its own words, then lets
 * QCommandLineParser split the words and applies the options in the order given. A --config entry
 * is read as a file whose lines become more words, applied recursively where it stands.
 * ParseSimulatorArguments seeds a default MAC address first and checks the options that depend on
 * each other last.
 */
#include "SimulatorOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include "DeviceRecord.h"

namespace kelvaro::devsim {
namespace {

// Only the first word handed to the parser, which takes it as the program name and not as an
// argument.
constexpr char Program[] = "kelvaro-devsim";
// A day: longer than any test runs.
constexpr unsigned long MaxTimeMs = 86'400'000;
// Enough for a flood that overruns a default receive buffer many times over.
constexpr unsigned long MaxJunk = 1'000'000;
// Member MACs count up in the last two bytes.
constexpr unsigned long MaxCrowd = 65536;

// Every parse error ends here as a UsageError naming the option, e.g. Fail("delay-ms", "x") throws
// "--delay-ms: x"; [[noreturn]] lets callers rely on control not continuing past it.
[[noreturn]] void Fail(const std::string& option, const std::string& why) {
    throw UsageError("--" + option + ": " + why);
}

// Decimal, or hexadecimal with 0x. No octal: "010" is ten, as a person typing it means.
unsigned long ParseNumber(const std::string& option, const std::string& text, unsigned long max) {
    // Only a 0x or 0X prefix followed by at least one digit switches to hex: "0x1F" is read as
    // "1F" in base 16, which is 31, while "0x" alone stays base 10 and is refused because the x is
    // left unread.
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    unsigned long value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be read: "", "12ms", "-1" and "+5" are all refused, and a number too
    // large for unsigned long fails here as an error from from_chars before the max check.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        Fail(option, "'" + text + "' is not a number");
    if (value > max) Fail(option, "'" + text + "' is larger than " + std::to_string(max));
    return value;
}

std::uint8_t ParseByte(const std::string& option, const std::string& text) {
    // The cast cannot lose bits because ParseNumber has already refused anything above 255.
    return static_cast<std::uint8_t>(ParseNumber(option, text, 255));
}

Ipv4Address ParseIpv4(const std::string& option, const std::string& text) {
    const auto address = ParseAddress(text);
    if (!address) Fail(option, "'" + text + "' is not a dotted-quad IPv4 address like 198.18.0.10");
    return *address;
}

void ParseMac(const std::string& option, const std::string& text, ConfigDatagram& record) {
    const auto mac = ParseMacAddress(text);
    if (!mac) Fail(option, NotAMacAddress(text));
    // The parsed MAC address overwrites the record from field::MacAddress on, replacing the
    // default that ParseSimulatorArguments wrote.
    std::copy(mac->begin(), mac->end(), record.begin() + field::MacAddress);
}

void ParseVersion(const std::string& option, const std::string& text, ConfigDatagram& record) {
    // Splits at the first dot: "1.2" gives major 1 and minor 2, while "1.2.3" fails because "2.3"
    // is not a number and ".5" fails on its empty major part.
    const auto dot = text.find('.');
    if (dot == std::string::npos) Fail(option, "'" + text + "' is not MAJOR.MINOR");
    record[field::FirmwareMajor] = ParseByte(option, text.substr(0, dot));
    record[field::FirmwareMinor] = ParseByte(option, text.substr(dot + 1));
}

void ParseRaw(const std::string& option, const std::string& text, ConfigDatagram& record) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) Fail(option, "'" + text + "' is not OFFSET=HEXBYTES");
    // The offset is capped loosely here; the tighter range is checked once the number of bytes is
    // known.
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

// One option: its name, its value's name in the help (empty for a switch), what it does, and
// what it does to the options.
struct OptionRule {
    // The option's name without the leading "--", as it is matched by FindRule and registered with
    // the parser.
    const char* name;
    // An empty name marks a switch (see IsSwitch); the parser is told the same through the empty
    // value name.
    const char* valueName;
    const char* description;
    // Null only for --config, which ApplyArguments handles itself before looking for an apply
    // function.
    std::function<void(SimulatorOptions&, const std::string& name, const std::string& value)> apply;
};

using Apply = decltype(OptionRule::apply);

// The record offset is a template argument, so each rule's lambda captures nothing and writes one
// fixed byte.
template <std::size_t Offset>
Apply ByteField() {
    return [](SimulatorOptions& o, const std::string& n, const std::string& v) {
        o.record[Offset] = ParseByte(n, v);
    };
}

template <std::size_t Offset>
Apply AddressField() {
    return [](SimulatorOptions& o, const std::string& n, const std::string& v) {
        WriteAddressAt(o.record, Offset, ParseIpv4(n, v));
    };
}

// A switch can only set its member to true; giving it twice changes nothing and no option clears
// it.
Apply Flag(bool SimulatorOptions::*member) {
    return
        [member](SimulatorOptions& o, const std::string&, const std::string&) { o.*member = true; };
}

Apply Text(std::string SimulatorOptions::*member) {
    return
        [member](SimulatorOptions& o, const std::string&, const std::string& v) { o.*member = v; };
}

// The cast to int is exact because MaxTimeMs, one day in milliseconds, fits in an int.
Apply Milliseconds(int SimulatorOptions::*member) {
    return [member](SimulatorOptions& o, const std::string& n, const std::string& v) {
        o.*member = static_cast<int>(ParseNumber(n, v, MaxTimeMs));
    };
}

// Shared by the table, ReadConfigFile and ApplyArguments so that all three recognise the same
// name.
constexpr char ConfigOption[] = "config";

// In the order the help lists them.
const std::vector<OptionRule>& OptionTable() {
    // Built once, on the first call; its order is the order of the help text, and FindRule
    // searches it front to back.
    static const std::vector<OptionRule> table = {
        // The device record.
        {"mac", "XX:XX:XX:XX:XX:XX",
         "MAC address, bytes joined all by ':' or all by '-' (default 02:00:00:00:00:01).",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             ParseMac(n, v, o.record);
         }},
        {"version", "MAJOR.MINOR", "Firmware version, each part 0-255.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             ParseVersion(n, v, o.record);
         }},
        {"capabilities", "N", "Record byte 32.", ByteField<field::Capabilities>()},
        {"capabilities-ext", "N", "Record byte 33.", ByteField<field::CapabilitiesExt>()},
        {"saved-flags", "N", "Record byte 34, the after-reboot flags.",
         ByteField<field::SavedFlags>()},
        {"current-flags", "N", "Record byte 66, the flags in use.",
         ByteField<field::CurrentFlags>()},
        {"saved-source", "N", "Record byte 64, the after-reboot IP source.",
         ByteField<field::SavedIpSource>()},
        {"current-source", "N", "Record byte 65, the IP source in use.",
         ByteField<field::CurrentIpSource>()},
        {"saved-ip", "A.B.C.D", "After-reboot address.", AddressField<field::SavedIp>()},
        {"saved-mask", "A.B.C.D", "After-reboot mask.", AddressField<field::SavedMask>()},
        {"saved-gateway", "A.B.C.D", "After-reboot gateway.", AddressField<field::SavedGateway>()},
        {"current-ip", "A.B.C.D", "Address in use.", AddressField<field::CurrentIp>()},
        {"current-mask", "A.B.C.D", "Mask in use.", AddressField<field::CurrentMask>()},
        {"current-gateway", "A.B.C.D", "Gateway in use.", AddressField<field::CurrentGateway>()},
        {"raw", "OFFSET=HEXBYTES", "Raw record bytes within 26..127 (repeatable).",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             ParseRaw(n, v, o.record);
         }},
        {ConfigOption, "FILE",
         "Read options from FILE, one key=value (or a switch's key alone) per line; '#' starts "
         "a comment line. They stand where --config stands; the file cannot name another file.",
         nullptr},
        // Presence on the network.
        {"answer-after", "MS",
         "Stay silent for MS milliseconds after start, as a device that is not powered up yet: "
         "nothing on either port is answered or taken.",
         Milliseconds(&SimulatorOptions::answerAfterMs)},
        {"stop-after", "MS",
         "Fall silent for good MS milliseconds after start (later than --answer-after), as a "
         "device that is powered off; SIGUSR1 does the same at once.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             // stopAfterMs holds a value only once this option is given; ParseSimulatorArguments
             // compares it with answerAfterMs only then.
             o.stopAfterMs = static_cast<int>(ParseNumber(n, v, MaxTimeMs));
         }},
        // Discovery misbehaviour.
        {"answer-twice", "", "Send two identical Founded replies per Search request.",
         Flag(&SimulatorOptions::answerTwice)},
        {"delay-ms", "N", "Answer each Search request N ms late.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             // Capped at a minute, not at MaxTimeMs like the presence options.
             o.delayMs = static_cast<int>(ParseNumber(n, v, 60'000));
         }},
        {"reply-size", "N", "Cut the reply to N bytes, or pad it to N bytes.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             o.replySize = ParseNumber(n, v, MaxDatagramPayload);
         }},
        {"malformed", "", "Send a near-Founded datagram before each reply.",
         Flag(&SimulatorOptions::malformed)},
        {"malformed-only", "", "Send the near-Founded datagram and no proper reply.",
         [](SimulatorOptions& o, const std::string&, const std::string&) {
             // --malformed-only also sets malformed, so the near-Founded datagram is still sent
             // while the proper reply is left out.
             o.malformed = true;
             o.malformedOnly = true;
         }},
        {"headerless", "",
         "The reply's first 24 bytes are no Founded header, so that it is no reply at all "
         "(with --reply-size: junk of that size).",
         Flag(&SimulatorOptions::headerless)},
        {"junk", "N",
         "Send N datagrams of 128 bytes of junk around each reply, half before it and half "
         "after it.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             o.junk = ParseNumber(n, v, MaxJunk);
         }},
        {"crowd", "N",
         "Answer each Search request as N devices: member i (from 0) answers from the address "
         "of --crowd-first plus i, with the MAC address plus i in its last two bytes. Each member "
         "takes the Config requests that carry its own MAC address and keeps its own record; only "
         "member 0 misbehaves in discovery and answers text. The addresses need not be local when "
         "the simulator may send from any address (CAP_NET_ADMIN, as in the lab).",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             // The cap keeps every member index within the last two bytes of the MAC address; zero
             // is refused because a crowd of zero is how the options record that --crowd was not
             // given (see ParseSimulatorArguments).
             o.crowd = ParseNumber(n, v, MaxCrowd);
             if (o.crowd == 0) Fail(n, "needs at least one member");
         }},
        {"crowd-first", "A.B.C.D", "Address of member 0 of --crowd.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             // Parsed only to refuse a malformed address early; the option keeps the text as
             // given.
             ParseIpv4(n, v);
             o.crowdFirst = v;
         }},
        // Configuration misbehaviour.
        {"ignore-writes-while-protected", "",
         "Ignore Config requests for this device while saved flags bit 5 (write protection) is "
         "set, as a device whose write-protection jumper is in place does.",
         Flag(&SimulatorOptions::ignoreWritesWhileProtected)},
        {"ignore-first-writes", "N",
         "Ignore the first N Config requests for this device and take the later ones (N = 1: a "
         "write takes at the second attempt).",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             // A separate cap of a million ignored writes, not tied to any other constant.
             o.ignoreFirstWrites = static_cast<int>(ParseNumber(n, v, 1'000'000));
         }},
        // Text exchange on port 5001.
        {"text-reply", "HEX", "Answer text datagrams with these bytes (may be none), not an echo.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             try {
                 // An empty value yields no bytes, so the device answers text datagrams with an
                 // empty datagram.
                 o.textReply = ParseHexBytes(v);
             } catch (const UsageError& error) {
                 Fail(n, error.what());
             }
         }},
        {"text-reply-size", "N", "Answer text datagrams with N bytes 'A'..'Z', not an echo.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             o.textReplySize = ParseNumber(n, v, MaxDatagramPayload);
         }},
        {"text-from-other-first", "", "First send \"OTHER\" from --alt-ip.",
         Flag(&SimulatorOptions::textFromOtherFirst)},
        {"text-silent", "", "Never answer text datagrams.", Flag(&SimulatorOptions::textSilent)},
        {"alt-ip", "A.B.C.D", "Second local address of the device.",
         [](SimulatorOptions& o, const std::string& n, const std::string& v) {
             // As with --crowd-first, the address is checked here and kept as text.
             ParseIpv4(n, v);
             o.altIp = v;
         }},
        // Files.
        {"record", "FILE", "Append each Config request taken as one hex line.",
         Text(&SimulatorOptions::recordFile)},
        {"search-log", "FILE", "Append one line per Search request received, answered or not.",
         Text(&SimulatorOptions::searchLogFile)},
        {"ready-file", "FILE",
         "Write FILE (\"reboots N\") once the sockets are bound, and again after every reboot.",
         Text(&SimulatorOptions::readyFile)},
        {"help", "", "Print these options and exit.", Flag(&SimulatorOptions::help)},
    };
    return table;
}

// Matches a name given without its "--"; nullptr means the option is unknown.
const OptionRule* FindRule(std::string_view name) {
    for (const OptionRule& rule : OptionTable())
        if (name == rule.name) return &rule;
    return nullptr;
}

// Relies on every table entry having a valueName string, empty or not, never a null pointer.
bool IsSwitch(const OptionRule& rule) { return *rule.valueName == '\0'; }

// A switch may be written --answer-twice=1 or =true (as a file line answer-twice=1 becomes);
// the parser knows switches only bare.
std::vector<std::string> BareSwitches(std::vector<std::string> arguments) {
    // Works on its own copy of the words: "--answer-twice=1" becomes "--answer-twice", while
    // "--answer-twice=yes" is left for CheckLongOptions to refuse and "--delay-ms=1" is untouched
    // because delay-ms is no switch.
    for (std::string& argument : arguments) {
        // Words after "--" are positional, so they are not rewritten.
        if (argument == "--") break;
        const auto equals = argument.find('=');
        if (argument.rfind("--", 0) != 0 || equals == std::string::npos) continue;
        const std::string value = argument.substr(equals + 1);
        const OptionRule* rule = FindRule(std::string_view(argument).substr(2, equals - 2));
        if (rule != nullptr && IsSwitch(*rule) && (value == "1" || value == "true"))
            argument.resize(equals);
    }
    return arguments;
}

// What the parser would refuse in long options, refused first in the simulator's own words: an
// unknown option, a value given to a switch, an option whose value is missing.
void CheckLongOptions(const std::vector<std::string>& arguments) {
    // Example: ["--delay-ms", "--junk"] passes here because delay-ms takes "--junk" as its value,
    // which ParseNumber then refuses; a lone "--delay-ms" at the end fails with "needs a value".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") break;
        // Single-dash words are left for the parser, which reports them as unknown short options.
        if (argument.rfind("--", 0) != 0) continue;
        const auto equals = argument.find('=');
        const std::string name =
            argument.substr(2, equals == std::string::npos ? equals : equals - 2);
        const OptionRule* rule = FindRule(name);
        if (rule == nullptr) throw UsageError("unknown option --" + name);
        if (IsSwitch(*rule)) {
            if (equals != std::string::npos) Fail(name, "takes no value");
        } else if (equals == std::string::npos) {
            if (i + 1 == arguments.size()) Fail(name, "needs a value");
            ++i;  // the next word is the value, whatever it looks like
        }
    }
}

// Registering every option from the same table keeps the help text and the accepted options in
// step; an empty value name makes Qt treat the option as a flag.
QCommandLineParser& MakeParser(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Stands in for one network device: answers Search requests on UDP port 5002 with its\n"
        "Founded reply, takes Config requests carrying its MAC address, and answers text\n"
        "datagrams on UDP port 5001. Run it only on an isolated test network.\n"
        "Numbers are decimal or 0x-hex; a later option wins over an earlier one.\n"
        "Signals: SIGHUP reboots (after-reboot values become current); SIGUSR1 makes it\n"
        "fall silent for good; SIGTERM and SIGINT end it."));
    for (const OptionRule& rule : OptionTable())
        parser.addOption({QString::fromLatin1(rule.name), QString::fromUtf8(rule.description),
                          QString::fromLatin1(rule.valueName)});
    return parser;
}

std::string Trim(const std::string& text) {
    // Carriage returns count as blanks, so a file with CRLF line ends reads like one with LF; a
    // line of blanks trims to "".
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a file of options as the words of a command line.
std::vector<std::string> ReadConfigFile(const std::string& path) {
    // Example: the line "  delay-ms = 250 " becomes "--delay-ms=250", and "answer-twice" becomes
    // "--answer-twice"; a line "answer-twice=1" becomes "--answer-twice=1", which the recursive
    // ApplyArguments then makes bare.
    std::ifstream file(path);
    if (!file) Fail(ConfigOption, "cannot read '" + path + "'");
    std::vector<std::string> arguments;
    std::string line;
    while (std::getline(file, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        // '#' opens a comment only as the first non-blank character; "delay-ms=5 # x" keeps "5 #
        // x" as its value and is refused.
        if (first == std::string::npos || line[first] == '#') continue;
        std::string key = line.substr(first);
        std::string value;
        const auto equals = key.find('=');
        if (equals != std::string::npos) {
            value = Trim(key.substr(equals + 1));
            key.resize(equals);
        }
        key = Trim(key);
        // A key written with its dashes, as on the command line, is accepted too.
        if (key.rfind("--", 0) == 0) key.erase(0, 2);
        // Refusing --config inside a file limits the recursion to one level, so files cannot
        // include each other in a loop.
        if (key == ConfigOption)
            Fail(ConfigOption,
                 "'" + path + "' names another file of options; only the command line may");
        // "key=" with nothing after it becomes "--key=", an option whose value is empty.
        arguments.push_back(equals == std::string::npos ? "--" + key : "--" + key + "=" + value);
    }
    return arguments;
}

void ApplyArguments(SimulatorOptions& options, const std::vector<std::string>& given) {
    // The file's words, when this call comes from --config, go through the same rewriting and
    // checks as the command line.
    const std::vector<std::string> arguments = BareSwitches(given);
    CheckLongOptions(arguments);
    QCommandLineParser parser;
    MakeParser(parser);
    QStringList words{QString::fromLatin1(Program)};
    for (const std::string& argument : arguments) words.push_back(QString::fromStdString(argument));
    if (!parser.parse(words)) {
        // Left after the checks above: short options, which the simulator has none of.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            throw UsageError("unknown option -" + unknown.front().toStdString());
        throw UsageError(parser.errorText().toStdString());
    }
    // Every non-option word is refused, including anything after "--".
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty())
        throw UsageError("unexpected argument '" + stray.front().toStdString() + "'");

    // In the order given, so that a later option wins over an earlier one and a file's options
    // stand where its --config stands.
    std::map<QString, int> taken;
    // optionNames lists each occurrence in order and values lists a name's values in order, so the
    // nth time a name appears it takes its nth value: "--raw 30=01 --delay-ms 5 --raw 40=02"
    // applies "30=01", then "5", then "40=02"; switches have no values and get "".
    for (const QString& name : parser.optionNames()) {
        const QStringList values = parser.values(name);
        const int index = taken[name]++;
        const std::string value = index < values.size() ? values.at(index).toStdString() : "";
        const std::string key = name.toStdString();
        if (key == ConfigOption)
            ApplyArguments(options, ReadConfigFile(value));
        else
            FindRule(key)->apply(options, key, value);
    }
}

}  // namespace

SimulatorOptions ParseSimulatorArguments(const std::vector<std::string>& arguments) {
    SimulatorOptions options;
    // A device nobody described still needs a MAC address to be told apart.
    const std::uint8_t defaultMac[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::copy(std::begin(defaultMac), std::end(defaultMac),
              options.record.begin() + field::MacAddress);
    ApplyArguments(options, arguments);
    // Options that depend on each other are checked only after all of them are applied, since they
    // may come in any order.
    if (options.textFromOtherFirst && options.altIp.empty())
        throw UsageError("--text-from-other-first needs --alt-ip");
    if (options.crowd > 0 && options.crowdFirst.empty())
        throw UsageError("--crowd needs --crowd-first");
    if (!options.crowdFirst.empty() && options.crowd == 0)
        throw UsageError("--crowd-first needs --crowd");
    // Example: --answer-after 500 with --stop-after 500 is refused, because the device would never
    // be online.
    if (options.stopAfterMs && *options.stopAfterMs <= options.answerAfterMs)
        throw UsageError("--stop-after " + std::to_string(*options.stopAfterMs) +
                         " must be later than --answer-after " +
                         std::to_string(options.answerAfterMs));
    return options;
}

std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
    std::string digits;
    // Spaces, colons and dashes may appear anywhere and are dropped: "0a:0B 0c" gives 0x0a, 0x0b,
    // 0x0c, and "" gives no bytes.
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.size() % 2 != 0) throw UsageError("odd number of hex digits in '" + text + "'");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        // Each pair must read as exactly two hex digits, so "zz" or "+1" is refused.
        if (error != std::errc() || end != digits.data() + i + 2)
            throw UsageError("'" + text + "' is not hex bytes");
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Lowercase, two digits per byte, high nibble first: 0xA5 becomes "a5", and zero bytes give "".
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

// A fresh parser built from the same table as the one that parses, so the help always lists the
// options that are accepted.
std::string UsageText() {
    QCommandLineParser parser;
    return MakeParser(parser).helpText().toStdString();
}

}  // namespace kelvaro::devsim
