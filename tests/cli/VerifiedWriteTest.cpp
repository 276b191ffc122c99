#include <gtest/gtest.h>

#include <vector>

#include "AddressRules.h"
#include "Exception.h"
#include "FakePlatform.h"
#include "VerifiedWrite.h"

namespace kelvaro::cli {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

const Ipv4Address OldIp{198, 18, 0, 50}, NewIp{198, 18, 0, 60};
const Ipv4Address Mask{255, 255, 255, 0}, Gateway{198, 18, 0, 1};

Bytes Founded(std::uint8_t macLast, Ipv4Address savedIp, std::uint8_t savedFlags = 0) {
    Bytes reply(DatagramSize, 0);
    std::copy(FoundedHeader.begin(), FoundedHeader.end(), reply.begin());
    const std::uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast};
    std::copy(std::begin(mac), std::end(mac), reply.begin() + field::MacAddress);
    reply[field::Capabilities] = capability::WriteProtection;
    reply[field::SavedFlags] = savedFlags;
    std::copy(savedIp.begin(), savedIp.end(), reply.begin() + field::SavedIp);
    std::copy(Mask.begin(), Mask.end(), reply.begin() + field::SavedMask);
    std::copy(Gateway.begin(), Gateway.end(), reply.begin() + field::SavedGateway);
    for (std::size_t i = 80; i < DatagramSize; ++i) reply[i] = static_cast<std::uint8_t>(i);
    return reply;
}

MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }

class VerifiedWriteTest : public ::testing::Test {
protected:
    // Every search listens 1000 ms. A reply queued `afterMs` from the end of the previous search
    // arrives in the next one.
    void ReplyInNextSearch(Bytes reply, Ipv4Address from = {198, 18, 0, 11}) {
        fake.QueueDatagram(std::move(reply), pendingGapMs_ + 10, {from, 5002});
        pendingGapMs_ = 0;
    }
    void EndOfSearch() { pendingGapMs_ = 1000; }

    std::vector<WriteResult> Write(const std::vector<WriteRequest>& requests, int retries = 2,
                                   bool verify = true) {
        const SearchOutcome found = SearchRows(fake.platform, 1000, {});
        WriteSettings settings;
        settings.retries = retries;
        settings.verify = verify;
        Narrator narrator{[this](const std::string& line) { progress.push_back(line); },
                          [this](const std::string& line) { warnings.push_back(line); }};
        return WriteVerified(fake.platform, requests, found.rows, settings, narrator);
    }
    // The Config requests sent, in order.
    std::vector<Bytes> ConfigsSent() const {
        std::vector<Bytes> configs;
        for (const auto& s : fake.sent)
            if (std::equal(ConfigHeader.begin(), ConfigHeader.end(), s.bytes.begin()))
                configs.push_back(s.bytes);
        return configs;
    }

    FakePlatform fake;
    std::vector<std::string> progress, warnings;
    std::int64_t pendingGapMs_ = 0;
};

WriteRequest Request(std::uint8_t macLast) { return {Mac(macLast), NewIp, Mask, std::nullopt}; }

TEST_F(VerifiedWriteTest, VerifiedAtTheFirstWriteSendsTheRecordWithTheNewValues) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    const auto results = Write({{Mac(0x01), NewIp, Mask, Ipv4Address{198, 18, 0, 1}}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(results[0].attempts, 1);
    ASSERT_EQ(ConfigsSent().size(), 1u);
    Bytes expected = Founded(0x01, NewIp);
    std::copy(ConfigHeader.begin(), ConfigHeader.end(), expected.begin());
    EXPECT_EQ(ConfigsSent()[0], expected);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(VerifiedWriteTest, WritesAgainUntilTheDeviceReportsTheValues) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, OldIp));  // the first write was lost
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    const auto results = Write({Request(0x01)});
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(results[0].attempts, 2);
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

TEST_F(VerifiedWriteTest, WriteProtectionWarnsSendsAndEndsNotVerifiedAfterTheRetries) {
    const std::uint8_t protectedFlags = flag::WriteProtected;
    for (int search = 0; search < 4; ++search) {
        ReplyInNextSearch(Founded(0x01, OldIp, protectedFlags));
        EndOfSearch();
    }
    const auto results = Write({Request(0x01)}, 2);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].attempts, 3);
    EXPECT_EQ(results[0].detail,
              std::string("write protection still in force; ") + LiftWriteProtection);
    EXPECT_EQ(ConfigsSent().size(), 3u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WP jumper"), std::string::npos);
}

TEST_F(VerifiedWriteTest, TellsWhyAWriteDidNotTake) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, OldIp));  // device 2 is silent from here on
    const auto results = Write({Request(0x01), Request(0x02)}, 0);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].detail,
              "the device still reports after-reboot 198.18.0.50 mask 255.255.255.0 gateway "
              "198.18.0.1");
    EXPECT_EQ(results[1].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[1].detail, "the device did not answer the verification search");
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

TEST_F(VerifiedWriteTest, NotFoundAndSharedMacAddressesSendNothing) {
    ReplyInNextSearch(Founded(0x03, OldIp), {198, 18, 0, 13});
    ReplyInNextSearch(Founded(0x03, OldIp), {198, 18, 0, 14});
    const auto results = Write({Request(0x01), Request(0x03)});
    EXPECT_EQ(results[0].status, WriteStatus::NotFound);
    EXPECT_EQ(results[1].status, WriteStatus::Refused);
    EXPECT_EQ(results[1].detail,
              "devices at 2 addresses answer with MAC address 00-1A-2B-3C-4D-03; a write would "
              "reach them all");
    EXPECT_TRUE(ConfigsSent().empty());
}

TEST_F(VerifiedWriteTest, ADeviceAnsweringTwiceIsOneDevice) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    EXPECT_EQ(Write({Request(0x01)})[0].status, WriteStatus::Verified);
    EXPECT_EQ(ConfigsSent().size(), 1u);
}

TEST_F(VerifiedWriteTest, WithoutVerificationOneWriteAndNoSecondSearch) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    const auto results = Write({Request(0x01)}, 2, false);
    EXPECT_EQ(results[0].status, WriteStatus::Unchecked);
    EXPECT_EQ(ConfigsSent().size(), 1u);
    // One search request only.
    EXPECT_EQ(fake.sent.size(), 2u);
}

TEST_F(VerifiedWriteTest, SearchKeepsTheSenderAndNamesTheInterface) {
    fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    fake.QueueDatagram(Founded(0x01, OldIp), 5, {{198, 18, 0, 11}, 5002}, 3);
    fake.QueueDatagram(Founded(0x02, OldIp), 5, {{198, 18, 0, 12}, 5002}, 0);
    const SearchOutcome found = SearchRows(fake.platform, 1000, {});
    ASSERT_EQ(found.rows.size(), 2u);
    EXPECT_EQ(found.rows[0].interfaceName, "lab0");
    EXPECT_EQ(found.rows[0].sender, (Ipv4Endpoint{{198, 18, 0, 11}, 5002}));
    EXPECT_EQ(found.rows[1].interfaceName, "");
    EXPECT_EQ(found.dropped, 0u);
}

TEST_F(VerifiedWriteTest, SearchKeepsAtMostTheLimitAndCountsTheRest) {
    for (std::size_t i = 0; i < ReplyLimit + 3; ++i) fake.QueueDatagram(Founded(0x01, OldIp));
    const SearchOutcome found = SearchRows(fake.platform, 1000, {});
    EXPECT_EQ(found.rows.size(), ReplyLimit);
    EXPECT_EQ(found.dropped, 3u);
}

TEST_F(VerifiedWriteTest, PortInUseIsRaised) {
    fake.bindFails = true;
    EXPECT_THROW(SearchRows(fake.platform, 1000, {}), Exception);
    EXPECT_EQ(fake.startups, fake.cleanups);
}

}  // namespace
}  // namespace kelvaro::cli
