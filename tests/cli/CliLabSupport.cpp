/*
 * Shared lab helpers. RunCli starts the program named by KELVARO_CLI and collects its exit status
 * and both output streams. The per-device helpers derive, from one device number n, its MAC
 * address, saved address and simulator arguments, and StartDevices uses them to launch simulators
 * spread over the lab's namespaces.
 */
#include "CliLabSupport.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kelvaro::lab {

Outcome RunCli(const std::vector<std::string>& words) {
    QStringList arguments;
    for (const std::string& word : words) arguments << QString::fromStdString(word);
    QProcess process;
    process.start(QString::fromStdString(LabVariable("KELVARO_CLI")), arguments);
    if (!process.waitForStarted(10'000) || !process.waitForFinished(120'000))
        throw std::runtime_error("kelvaro-cli did not run to its end");
    // A crash or kill gives -1, never a real exit code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

int Lines(const std::string& text) {
    // Counts newlines, so an unterminated last line is not counted.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string MacText(int n) {
    char text[18];
    // n's high and low bytes fill the last two octets: n = 300 gives 02:00:5E:00:01:2C.
    std::snprintf(text, sizeof text, "02:00:5E:00:%02X:%02X", (n >> 8) & 0xFF, n & 0xFF);
    return text;
}
// As the program writes it.
std::string ShownMac(int n) {
    std::string mac = MacText(n);
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}
std::string SavedIp(int n) {
    return "198.18." + std::to_string(10 + n / 200) + "." + std::to_string(n % 200 + 1);
}

std::vector<std::string> Device(int n, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        "--mac",        MacText(n),    "--version",       "2.5",       "--saved-ip", SavedIp(n),
        "--saved-mask", "255.255.0.0", "--saved-gateway", "198.18.0.1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

int Namespaces() { return std::stoi(LabVariable("KELVARO_LAB_DEVICES")); }

// `count` simulated devices spread over the lab's device namespaces; several share one
// namespace, each its own process.
std::vector<std::unique_ptr<LabDevice>> StartDevices(
    int count, const std::map<int, std::vector<std::string>>& extra) {
    std::vector<std::unique_ptr<LabDevice>> devices;
    for (int n = 0; n < count; ++n) {
        const auto more = extra.find(n);
        devices.push_back(std::make_unique<LabDevice>(
            1 + n % Namespaces(),
            Device(n, more == extra.end() ? std::vector<std::string>{} : more->second)));
    }
    return devices;
}

}  // namespace kelvaro::lab
