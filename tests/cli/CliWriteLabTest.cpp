// kelvaro-cli's verified writes against devices that do not take a write at once: one behind its
// write protection, one that takes a write only at the second attempt.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <string>

#include "CliLabSupport.h"

namespace kelvaro::lab {
namespace {

const std::vector<std::string> Protected = {"--capabilities", "0x20", "--saved-flags", "0x20",
                                            "--ignore-writes-while-protected"};

std::vector<std::string> SetWords(int n, const std::string& ip) {
    return {"set", MacText(n), "--ip", ip, "--mask", "255.255.255.0", "--gateway", "198.18.0.1"};
}

TEST(CliWriteLab, SetOnAWriteProtectedDeviceIsNotVerified) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1, {{0, Protected}});
    const Outcome run = RunCli(SetWords(0, "198.18.0.80"));
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelvaro-cli: warning: device " + ShownMac(0) +
                           " reports write protection and may ignore the write; lift it at the "
                           "device: set its WP jumper or press its WP button\n"
                           "kelvaro-cli set: not verified: " + ShownMac(0) +
                           ": write protection still in force; lift it at the device: set its WP "
                           "jumper or press its WP button\n");
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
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
    EXPECT_EQ(run.status, 4) << run.err;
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
            EXPECT_EQ(result, "not_verified");
            EXPECT_EQ(row.value("writes").toInt(-1), 3);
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

}  // namespace
}  // namespace kelvaro::lab
