// kelvaro-cli ping and exchange: the Test page's two tools, with the page's own texts.

#include <QByteArray>
#include <array>
#include <chrono>
#include <thread>

#include "CodePage.h"
#include "CommandTable.h"
#include "EchoTest.h"
#include "RawExchange.h"
#include "StandardOutput.h"
#include "TestTools.h"

namespace kelvaro::cli {
namespace {

// The limits that Number enforces: --count runs from 1 to 100000 and --interval from 0 to 60000
// ms.
constexpr int MaxEchoes = 100'000;
constexpr int DefaultEchoes = TestPageEchoes;  // as many as one click of the Test page sends
constexpr int MaxIntervalMs = 60'000;

// The whole reason text that the echo library gives when it may not open the socket. An exact
// match selects the longer hint on how to grant the permission.
constexpr char PermissionDenied[] = "Can not open ICMP socket: permission denied.";

// ---- ping ---------------------------------------------------------------------------------

struct PingOptions {
    // Filled by DeclarePing with the options it added to the Command; RunPing reads their values
    // through these pointers after Parse.
    const QCommandLineOption* count = nullptr;
    const QCommandLineOption* interval = nullptr;
    OutputOptions output;
    NarrationOptions narration;
};

// Help and the run share this declaration, so both see the same operand and options. Ping offers
// table, JSON and JSON Lines output.
PingOptions DeclarePing(Command& command) {
    PingOptions o;
    command.AddOperand("ADDRESS", "The device's IPv4 address.");
    o.count = &command.Add({{"c", "count"}, "Send N echoes (default 4).", "N"});
    // No -i: that is --interface in every other command.
    o.interval =
        &command.Add({"interval", "Wait MS milliseconds between echoes (default 0).", "MS"});
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    o.narration.Declare(command);
    return o;
}

// Declares only, so that the help can list the operand and options.
void DescribePing(Command& command) { DeclarePing(command); }

// The round trip in whole milliseconds of a "Reply from" line.
std::optional<long long> ReplyTime(const std::string& line) {
    // Only a line that begins with "Reply from" and holds "time=" yields a time. The digits right
    // after "time=" are read with atoll, so "time=12ms" gives 12.
    const auto at = line.find("time=");
    if (line.rfind("Reply from", 0) != 0 || at == std::string::npos) return std::nullopt;
    return std::atoll(line.c_str() + at + 5);
}

int RunPing(Command& command, Platform& platform, const QStringList& arguments) {
    const PingOptions o = DeclarePing(command);
    // A false Parse ends the command with success before anything is sent.
    if (!command.Parse(arguments)) return ExitSuccess;
    const std::string text = command.Positionals(1).front().toStdString();
    o.narration.Apply(command);
    // The count defaults to the Test page's echoes, and the interval to 0, which means no pause
    // between echoes.
    const int echoes = command.Number(*o.count, DefaultEchoes, 1, MaxEchoes);
    const int intervalMs = command.Number(*o.interval, 0, 0, MaxIntervalMs);
    const Format format = o.output.Chosen(command);
    // The echo library reads the address as inet_addr does, where a leading zero means octal:
    // it is given the address in the form the parser understood.
    const std::string address = FormatAddress(command.Address("address", text));

    // The library is loaded and checked once, with one socket for every echo.
    EchoSession session(platform.echoLibrary, platform.sockets);
    if (!session.LibraryLoaded())
        throw Failure{ExitNetwork, "the echo library cannot be loaded from the program's folder"};
    // The buffer is zero-filled, so the reason always reads as a terminated string, and as the
    // empty string if the library writes nothing.
    std::array<char, EchoLineSize> reason{};
    if (session.DescribeNoHandle(reason.data())) {
        if (std::string(reason.data()) == PermissionDenied)
            throw Failure{ExitNetwork,
                          "cannot open an ICMP socket: permission denied; run as root, or let "
                          "the group send echoes: echo 'net.ipv4.ping_group_range = 0 "
                          "2147483647' | sudo tee /etc/sysctl.d/60-ping-group.conf && sudo "
                          "sysctl --system"};
        throw Failure{ExitNetwork, "cannot open an ICMP socket"};
    }

    std::vector<Record> records;
    std::vector<long long> times;
    std::ostream& out = command.Out().out;
    // One echo per pass. A pause stands before every echo but the first, so ten echoes at 200 ms
    // wait nine times.
    for (int echo = 0; echo < echoes; ++echo) {
        // Nobody reads the echoes any more (the reader closed, the disk is full): stop.
        if (OutputLost()) break;
        if (echo > 0 && intervalMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        // The Test page's loop, one echo at a time so that the interval can stand between them.
        RunEchoTest(session, address, 1, TestPageEchoTimeoutMs, [&](int, const std::string& line) {
            // Each line arrives in code page 1251 and is converted before it is parsed for a time
            // or shown.
            const std::string shown = FromCp1251(QByteArray::fromStdString(line)).toStdString();
            const auto time = ReplyTime(shown);
            if (time) times.push_back(*time);
            Record record = {{"schema", std::string(shape::Echo)},
                             {"seq", static_cast<long long>(echo + 1)},
                             {"address", address},
                             {"reply", time.has_value()},
                             {"time_ms", time ? FieldValue{*time} : FieldValue{}},
                             {"line", shown}};
            // JSON Lines and the table write and flush each echo as it comes in, so a reader sees
            // it at once. JSON gathers every record and prints one document after the loop.
            if (format == Format::Jsonl)
                out << JsonObject(record) << "\n" << std::flush;
            else if (format == Format::Table)
                out << Shown(command.Out(), shown) << "\n" << std::flush;
            records.push_back(std::move(record));
        });
    }
    if (format == Format::Json) out << FormatJson(records);
    const long long received = static_cast<long long>(times.size());
    // The loss is a whole percent: 4 sent and 3 received gives (4 - 3) * 100 / 4 = 25. echoes is
    // at least 1, so the division is defined.
    if (format == Format::Table && !command.quiet) {
        out << "--- " << address << ": " << echoes << " sent, " << received << " received, "
            << (echoes - received) * 100 / echoes << "% lost";
        if (!times.empty()) {
            // The average is integer division: times of 3, 4 and 6 ms give 13 / 3 = 4.
            long long sum = 0;
            for (long long t : times) sum += t;
            out << ", time min/avg/max " << *std::min_element(times.begin(), times.end()) << "/"
                << sum / received << "/" << *std::max_element(times.begin(), times.end()) << " ms";
        }
        out << "\n";
    }
    // No reply at all ends with status 1, after the lines and the summary have been written.
    if (received == 0) throw Failure{ExitNothingFound, "no echo reply from " + address};
    return ExitSuccess;
}

// ---- exchange -----------------------------------------------------------------------------

struct ExchangeOptions {
    OutputOptions output;
};

// Exchange takes two operands and no options of its own besides the output format.
ExchangeOptions DeclareExchange(Command& command) {
    ExchangeOptions o;
    command.AddOperand("ADDRESS", "The device's IPv4 address.");
    command.AddOperand(
        "TEXT",
        "The text to send, as it stands (code page 1251); a reply is shown up to 300 "
        "bytes.");
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    return o;
}

void DescribeExchange(Command& command) { DeclareExchange(command); }

int RunExchange(Command& command, Platform& platform, const QStringList& arguments) {
    const ExchangeOptions o = DeclareExchange(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Positionals(2);
    const Format format = o.output.Chosen(command);
    const std::string destination =
        FormatAddress(command.Address("address", positional.at(0).toStdString()));
    // The text is encoded to code page 1251 and decoded back. Any difference means a character was
    // lost, and that is refused before anything is sent.
    const QByteArray request = ToCp1251(positional.at(1));
    if (FromCp1251(request) != positional.at(1))
        command.Usage("TEXT holds characters that code page 1251 cannot carry");
    // The limit applies to the encoded bytes, not to the characters typed.
    if (static_cast<std::size_t>(request.size()) > ExchangeBufferSize)
        command.Usage("TEXT is longer than " + std::to_string(ExchangeBufferSize) + " bytes");

    // The request goes as a view of the encoded bytes with their explicit length.
    const ExchangeShown reply = RunExchangeTest(
        platform, destination, std::string_view(request.constData(), request.size()));
    const std::string shown = FromCp1251(QByteArray::fromStdString(reply.text)).toStdString();
    // Every format but the table prints exactly one JSON object, even for json. Its reply is empty
    // when the device did not answer.
    if (format != Format::Table) {
        const Record record = {{"schema", std::string(shape::Exchange)},
                               {"address", destination},
                               {"request", positional.at(1).toStdString()},
                               {"reply", reply.answered ? FieldValue{shown} : FieldValue{}}};
        command.Out().out << JsonObject(record) << "\n";
    } else if (reply.answered) {
        command.Out().out << Shown(command.Out(), shown) << "\n";
    }
    // The Test page's text for an exchange that got no answer.
    if (!reply.answered)
        throw Failure{ExitNothingFound,
                      std::string(NoAnswerText) + " no answer from " + destination};
    return ExitSuccess;
}

}  // namespace

// The spec's fields in order: name, summary, operands, examples, the describe function and the run
// function.
const CommandSpec PingCommand = {"ping",
                                 "send ICMP echoes to a device, as the Test page does (needs "
                                 "root, or net.ipv4.ping_group_range)",
                                 "ADDRESS",
                                 "  kelvaro-cli ping 192.168.0.10\n"
                                 "  kelvaro-cli ping 192.168.0.10 -c 10 --interval 200\n",
                                 DescribePing,
                                 RunPing};

// Its run function is RunExchange; a device that does not answer ends it with status 1.
const CommandSpec ExchangeCommand = {
    "exchange",
    "send one line of text to UDP port 5001 of a device and print its answer",
    "ADDRESS TEXT",
    "  kelvaro-cli exchange 192.168.0.10 status\n"
    "  kelvaro-cli exchange 192.168.0.10 'version?' --format json\n",
    DescribeExchange,
    RunExchange};

}  // namespace kelvaro::cli
