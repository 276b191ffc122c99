// kelvaro-cli's verified writes against devices that do not take a write at once: one behind its
// write protection, one that takes a write only at the second attempt.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "CliLabSupport.h"

namespace kelvaro::lab {
namespace {

const std::vector<std::string> Protected = {"--capabilities", "0x20", "--saved-flags", "0x20",
                                            "--ignore-writes-while-protected"};

std::vector<std::string> SetWords(int n, const std::string& ip) {
    return {"set", MacText(n), "--ip", ip, "--mask", "255.255.255.0", "--gateway", "198.18.0.1"};
}

// A device behind its write protection would ignore the write: it is refused before anything is
// sent; --force sends it all the same, and it ends not verified.
TEST(CliWriteLab, SetOnAWriteProtectedDeviceIsRefusedUnlessForced) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1, {{0, Protected}});
    const Outcome refused = RunCli(SetWords(0, "198.18.0.80"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "kelvaro-cli set: write protected: " + ShownMac(0) + ": device " +
                               ShownMac(0) +
                               " reports write protection and would ignore the write; lift it at "
                               "the device: set its WP jumper or press its WP button; nothing was "
                               "sent\n");
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());

    std::vector<std::string> forced = SetWords(0, "198.18.0.80");
    forced.push_back("--force");
    const Outcome run = RunCli(forced);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kelvaro-cli: warning: device " + ShownMac(0) +
                  " reports write protection and may ignore the write; lift it at the "
                  "device: fit the jumper on its WP pins or press its WP button, then write "
                  "again\n"
                  "kelvaro-cli set: not verified: " +
                  ShownMac(0) +
                  ": write protection still in force; lift it at the device: fit the "
                  "jumper on its WP pins or press its WP button, then write again\n");
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
}

// Every writing command refuses a write-protected device's row before anything is sent.
TEST(CliWriteLab, EveryWriteRefusesAWriteProtectedDeviceBeforeSending) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1, {{0, Protected}});
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n" << MacText(0) << ",198.18.0.82,255.255.255.0\n";
    const std::vector<std::vector<std::string>> commands = {
        {"apply", plan, "--format", "json"},
        {"assign", "--pool", "198.18.0.90-198.18.0.95", "--mask", "255.255.255.0", "--mac",
         MacText(0), "--format", "json"}};
    for (const auto& words : commands) {
        const Outcome run = RunCli(words);
        EXPECT_EQ(run.status, 2) << words[0] << ": " << run.err;
        QJsonParseError error;
        const QJsonArray rows =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).array();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << words[0] << ": " << run.out;
        ASSERT_EQ(rows.size(), 1) << words[0];
        EXPECT_EQ(rows.at(0).toObject().value("result").toString().toStdString(), "write_protected")
            << words[0];
        // The device drops what it ignores: the run's own count says nothing left.
        EXPECT_EQ(rows.at(0).toObject().value("writes").toInt(-1), 0) << words[0];
    }
}

TEST(CliWriteLab, SetVerifiesAfterOneRetry) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1, {{0, {"--ignore-first-writes", "1"}}});
    const Outcome run = RunCli(SetWords(0, "198.18.0.81"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "verified: " + ShownMac(0) +
                           " reports after-reboot 198.18.0.81 mask 255.255.255.0 gateway "
                           "198.18.0.1 (2 writes)\n");
    EXPECT_EQ(devices[0]->RecordedRequests().size(), 1u);
}

TEST(CliWriteLab, ApplyOfTwentyRowsWithOneMissingAndOneProtectedDevice) {
    REQUIRE_LAB();
    constexpr int Rows = 20, Missing = 7, Shielded = 12;
    // Device `Missing` is in the plan but never started.
    std::vector<std::unique_ptr<LabDevice>> devices;
    for (int n = 0; n < Rows; ++n) {
        if (n == Missing) continue;
        devices.push_back(std::make_unique<LabDevice>(
            1 + n % Namespaces(),
            Device(n, n == Shielded ? Protected : std::vector<std::string>{})));
    }
    QTemporaryDir folder;
    const std::string plan = folder.filePath("site.csv").toStdString();
    {
        std::ofstream file(plan);
        file << "# site 4\r\nMAC,IP,Mask,Gateway\r\n";
        for (int n = 0; n < Rows; ++n)
            file << MacText(n) << ",198.18.1." << 100 + n << ",255.255.255.0,"
                 << (n % 2 == 0 ? "198.18.1.1" : "") << "\r\n";
    }
    const Outcome run = RunCli({"apply", plan, "--format", "json"});
    // The protected row is refused and the missing one not found: with other rows sent, 1.
    EXPECT_EQ(run.status, 1) << run.err;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    ASSERT_EQ(document.array().size(), Rows);
    for (int n = 0; n < Rows; ++n) {
        const QJsonObject row = document.array().at(n).toObject();
        EXPECT_EQ(row.value("line").toInt(), n + 3);
        EXPECT_EQ(row.value("mac").toString().toStdString(), ShownMac(n));
        EXPECT_EQ(row.value("ip").toString().toStdString(), "198.18.1." + std::to_string(100 + n));
        const std::string result = row.value("result").toString().toStdString();
        if (n == Missing) {
            EXPECT_EQ(result, "not_found");
            EXPECT_EQ(row.value("writes").toInt(-1), 0);
        } else if (n == Shielded) {
            EXPECT_EQ(result, "write_protected");
            EXPECT_EQ(row.value("writes").toInt(-1), 0);
            EXPECT_NE(row.value("detail").toString().indexOf("write protection"), -1);
        } else {
            EXPECT_EQ(result, "verified")
                << ShownMac(n) << ": " << row.value("detail").toString().toStdString();
            EXPECT_EQ(row.value("writes").toInt(-1), 1);
            EXPECT_TRUE(row.value("detail").isNull());
        }
    }
    // Each device took its own row once, and the protected one none.
    for (const auto& device : devices) {
        const auto taken = device->RecordedRequests();
        if (device.get() == devices[Shielded - 1].get()) {
            EXPECT_TRUE(taken.empty());
            continue;
        }
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0][field::SavedIp + 2], 1);
    }
}

// The pre-flight searches, reads every row as it would go and sends no write.
TEST(CliWriteLab, DryRunReportsFoundAbsentProtectedAndDuplicateDevices) {
    REQUIRE_LAB();
    auto devices = StartDevices(2, {{1, Protected}});
    // A second device with device 0's MAC address, answering from another address.
    devices.push_back(std::make_unique<LabDevice>(1 + 2 % Namespaces(), Device(0)));
    devices.push_back(std::make_unique<LabDevice>(1 + 3 % Namespaces(), Device(3)));
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac;ip;mask\n"
                        << MacText(0) << ";198.18.1.100;255.255.255.0\n"
                        << MacText(1) << ";198.18.1.101;255.255.255.0\n"
                        << MacText(2) << ";198.18.1.102;255.255.255.0\n"
                        << MacText(3) << ";198.18.1.103;255.255.255.0\n";
    const Outcome run = RunCli({"apply", plan, "--dry-run", "--format", "json"});
    // A dry run sends nothing, so it never exits 4: the protected row cannot be done (2).
    EXPECT_EQ(run.status, 2) << run.err;
    QJsonParseError error;
    const QJsonArray rows =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    ASSERT_EQ(rows.size(), 4);
    const char* expected[] = {"duplicate_mac", "write_protected", "not_found", "would_write"};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(rows.at(n).toObject().value("result").toString().toStdString(), expected[n]) << n;
    for (const auto& device : devices) EXPECT_TRUE(device->RecordedRequests().empty());
}

// SIGTERM while a plan is written: what was verified is reported, what was not is not verified,
// and the program ends 143 with every outcome printed.
TEST(CliWriteLab, AnInterruptedApplyStillReportsItsFirstWrite) {
    REQUIRE_LAB();
    const auto devices = StartDevices(2, {{1, {"--ignore-first-writes", "100"}}});
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << ",198.18.1.110,255.255.255.0\n"
                        << MacText(1) << ",198.18.1.111,255.255.255.0\n";
    QProcess process;
    process.start(QString::fromStdString(LabVariable("KELVARO_CLI")),
                  {QString::fromStdString("apply"), QString::fromStdString(plan), "--format",
                   "jsonl", "--retries", "10"});
    ASSERT_TRUE(process.waitForStarted(10'000));
    QByteArray out;
    // The first row's line, then the interrupt.
    while (!out.contains("\"result\": \"verified\"")) {
        ASSERT_TRUE(process.waitForReadyRead(30'000)) << out.toStdString();
        out += process.readAllStandardOutput();
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(30'000));
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 143);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    EXPECT_TRUE(lines[0].contains(QByteArray::fromStdString(ShownMac(0))));
    // Sent and not verified when the stop came: reported as it is.
    EXPECT_TRUE(lines[1].contains("\"result\": \"not_verified\"")) << lines[1].toStdString();
    EXPECT_EQ(devices[0]->RecordedRequests().size(), 1u);
}

// Ctrl-C while the pre-flight search listens ends it at once: with a listen of a minute, the
// program is gone long before the listen could have ended, and nothing was sent.
TEST(CliWriteLab, AnInterruptEndsTheSearchAtOnceAndSendsNothing) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    QProcess process;
    std::vector<std::string> words = SetWords(0, "198.18.0.84");
    words.insert(words.end(), {"--timeout", "60000"});
    QStringList arguments;
    for (const std::string& w : words) arguments << QString::fromStdString(w);
    process.start(QString::fromStdString(LabVariable("KELVARO_CLI")), arguments);
    ASSERT_TRUE(process.waitForStarted(10'000));
    // The search is out once the device has seen it.
    WaitUntil([&] { return devices[0]->SearchesReceived() > 0; }, std::chrono::seconds(20),
              "the search to reach the device");
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(process.readAllStandardError().contains("interrupted; nothing was sent"));
    devices[0]->Sync();
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
}

// A plan through a pipe, written in two pieces that split a cell, is read to its end (the
// reading loop itself is the unit tests' ReadAllTextTest).
TEST(CliWriteLab, APlanFromAPipeIsReadToItsEnd) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    QProcess process;
    process.start(QString::fromStdString(LabVariable("KELVARO_CLI")),
                  {"apply", "-", "--dry-run", "--format", "csv", "--fields", "mac,ip,result"});
    ASSERT_TRUE(process.waitForStarted(10'000));
    process.write(QByteArray::fromStdString("mac,ip,mask,gateway\n" + MacText(0) + ",198.18.1.12"));
    ASSERT_TRUE(process.waitForBytesWritten(10'000));
    process.write("0,255.255.255.0,198.18.1.1\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput().toStdString(),
              "mac,ip,result\r\n" + ShownMac(0) + ",198.18.1.120,would_write\r\n");
}

std::string AfterRebootIp(int n) {
    const Outcome run = RunCli({"search", "--format", "csv", "--no-header", "--fields",
                                "mac,after_reboot_ip", "--timeout", "1500"});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(ShownMac(n) + ",", 0) == 0)
            return line.substr(ShownMac(n).size() + 1, line.find('\r') - ShownMac(n).size() - 1);
    return "";
}

// Every write is journalled, and undo writes back what it replaced.
TEST(CliWriteLab, SetThenUndoRestoresThePreviousValues) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    const Outcome set = RunCli(SetWords(0, "198.18.0.90"));
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(AfterRebootIp(0), "198.18.0.90");
    const Outcome undo = RunCli({"undo", "--last"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(AfterRebootIp(0), SavedIp(0));
    // The undo is journalled too: history lists it first, then the write it undid (the lab's
    // journal also holds the other tests' writes to this device, older).
    const Outcome history = RunCli({"history", "--mac", MacText(0), "--format", "jsonl"});
    EXPECT_EQ(history.status, 0) << history.err;
    std::istringstream lines(history.out);
    std::string newest, before;
    std::getline(lines, newest);
    std::getline(lines, before);
    EXPECT_NE(newest.find("\"command\": \"undo\""), std::string::npos) << history.out;
    EXPECT_NE(newest.find("\"requested_ip\": \"" + SavedIp(0) + "\""), std::string::npos);
    EXPECT_NE(before.find("\"command\": \"set\""), std::string::npos) << history.out;
    EXPECT_NE(before.find("\"requested_ip\": \"198.18.0.90\""), std::string::npos);
}

TEST(CliWriteLab, ApplyOfThreeDevicesThenUndoOfTheRunRestoresAllThree) {
    REQUIRE_LAB();
    const auto devices = StartDevices(3);
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << ",198.18.2.10,255.255.0.0\n"
                        << MacText(1) << ",198.18.2.11,255.255.0.0\n"
                        << MacText(2) << ",198.18.2.12,255.255.0.0\n";
    const Outcome apply = RunCli({"apply", plan, "--verbose"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    const std::string marker = "journal run ";
    const auto at = apply.err.find(marker);
    ASSERT_NE(at, std::string::npos) << apply.err;
    const std::string run = apply.err.substr(at + marker.size(), 16);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(AfterRebootIp(n), "198.18.2." + std::to_string(10 + n));
    const Outcome undo = RunCli({"undo", "--run", run, "--format", "jsonl"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Lines(undo.out), 3) << undo.out;
    for (int n = 0; n < 3; ++n) EXPECT_EQ(AfterRebootIp(n), SavedIp(n)) << n;
}

// An installer's session: three devices that all came at one factory address are given their
// own, and the undo of that run puts all three back on it, saying that they share it.
TEST(CliWriteLab, TheUndoOfARunFromOneFactoryAddressPutsEveryDeviceBackOnIt) {
    REQUIRE_LAB();
    const std::vector<std::string> factory = {"--saved-ip", "198.18.0.100"};
    const auto devices = StartDevices(3, {{0, factory}, {1, factory}, {2, factory}});
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << ",198.18.2.20,255.255.0.0\n"
                        << MacText(1) << ",198.18.2.21,255.255.0.0\n"
                        << MacText(2) << ",198.18.2.22,255.255.0.0\n";
    const Outcome apply = RunCli({"apply", plan, "--verbose"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    const std::string marker = "journal run ";
    const auto at = apply.err.find(marker);
    ASSERT_NE(at, std::string::npos) << apply.err;
    const std::string run = apply.err.substr(at + marker.size(), 16);
    const Outcome undo = RunCli({"undo", "--run", run, "--format", "jsonl"});
    EXPECT_EQ(undo.status, 0) << undo.err << undo.out;
    EXPECT_EQ(Lines(undo.out), 3) << undo.out;
    EXPECT_NE(undo.out.find("which it shared with device"), std::string::npos) << undo.out;
    for (int n = 0; n < 3; ++n) EXPECT_EQ(AfterRebootIp(n), "198.18.0.100") << n;
}

// A rotation of three devices whose second ignores every write: the other two are written back
// to what they held, so that no two devices end on one after-reboot address, and the run says so.
TEST(CliWriteLab, ARotationWithADeviceThatIgnoresItsWriteEndsAsItBegan) {
    REQUIRE_LAB();
    const auto devices = StartDevices(3, {{1, {"--ignore-first-writes", "100"}}});
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << "," << SavedIp(1) << ",255.255.0.0\n"
                        << MacText(1) << "," << SavedIp(2) << ",255.255.0.0\n"
                        << MacText(2) << "," << SavedIp(0) << ",255.255.0.0\n";
    const Outcome apply = RunCli({"apply", plan, "--retries", "0", "--format", "jsonl"});
    EXPECT_EQ(apply.status, 4) << apply.err;
    EXPECT_EQ(Lines(apply.out), 3) << apply.out;
    const auto writtenBack = [&](int n) {
        const std::string mac = ShownMac(n);
        const auto at = apply.out.find(mac);
        const auto end = apply.out.find('\n', at);
        return at != std::string::npos &&
               apply.out.substr(at, end - at).find("written back") != std::string::npos;
    };
    EXPECT_TRUE(writtenBack(0)) << apply.out;
    EXPECT_TRUE(writtenBack(2)) << apply.out;
    for (int n = 0; n < 3; ++n) EXPECT_EQ(AfterRebootIp(n), SavedIp(n)) << n;
}

TEST(CliWriteLab, WithoutAJournalNothingIsSent) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    QTemporaryDir folder;
    // A file where the journal's folder would be: it cannot be made.
    const std::string blocked = folder.filePath("state").toStdString();
    std::ofstream(blocked) << "not a folder\n";
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(blocked));
    const Outcome run = RunCli(SetWords(0, "198.18.0.91"));
    qputenv("XDG_STATE_HOME", saved);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("journal " + blocked), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << run.err;
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
}

}  // namespace
}  // namespace kelvaro::lab
