/*
 * Checks how write results become words and exit codes. ResultDetail turns each reason into one
 * sentence, taking the MAC and target address from the request and naming other rows through a
 * RowName callback. RowStatus and RunStatus map results to exit statuses, and RunStatus takes
 * either a result list or a RunOutcome. ChangeText describes the difference between two sets of IP
 * parameters using the separator it is given. ResultNotes gives the extra notes of an undo row,
 * and ResultDetail repeats them for a verified result.
 */
#include <gtest/gtest.h>

#include "DeviceRows.h"
#include "FoundedBuilder.h"
#include "WriteRun.h"
#include "WriteText.h"

namespace kelvaro::cli {
namespace {

using write::Reason;
using write::WriteResult;
using write::WriteStatus;

// The two MACs differ only in the last byte and read 00-1A-2B-3C-4D-01 and 00-1A-2B-3C-4D-02 in
// the texts.
const MacAddress Device{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
const MacAddress Other{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};

// The record holds the bytes of a reply datagram that reports the given after-reboot address, mask
// and gateway; the StillReports text quotes these values.
DeviceRow Reporting(const char* ip) {
    DeviceRow row;
    const auto reply = testing::Founded()
                           .Mac(Device)
                           .SavedIp(ip)
                           .SavedMask("255.255.255.0")
                           .SavedGateway("198.18.0.1")
                           .Datagram();
    std::copy(reply.begin(), reply.end(), row.record.begin());
    return row;
}

struct DetailCase {
    const char* name;
    WriteResult result;
    std::string detail;
};

WriteResult Result(WriteStatus status, Reason reason) {
    WriteResult r;
    r.status = status;
    r.reason = reason;
    return r;
}

// Takes the result by value and applies one edit, so each case sets only the fields its reason
// reads.
WriteResult With(WriteResult r, const std::function<void(WriteResult&)>& change) {
    change(r);
    return r;
}

class WriteTextTest : public ::testing::TestWithParam<DetailCase> {};

TEST_P(WriteTextTest, WordsEachReasonWithItsSubjectAndOption) {
    write::WriteRequest row;
    row.mac = Device;
    row.ip = Ipv4Address{198, 18, 0, 60};
    const RowName line = [](std::size_t i) { return "line " + std::to_string(i + 2); };
    EXPECT_EQ(ResultDetail(row, GetParam().result, line), GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, WriteTextTest,
    ::testing::Values(
        DetailCase{"StillReports",
                   With(Result(WriteStatus::NotVerified, Reason::StillReports),
                        [](WriteResult& r) { r.verified = Reporting("198.18.0.50"); }),
                   "the device still reports after-reboot 198.18.0.50 mask 255.255.255.0 gateway "
                   "198.18.0.1; try again with more --retries"},
        DetailCase{"Protected", Result(WriteStatus::NotVerified, Reason::Protected),
                   std::string("write protection still in force; ") + LiftWriteProtection},
        DetailCase{"SeveralSenders",
                   With(Result(WriteStatus::DuplicateMac, Reason::SeveralSenders),
                        [](WriteResult& r) { r.count = 2; }),
                   "devices at 2 addresses answer with MAC address 00-1A-2B-3C-4D-01; a write "
                   "would reach them all"},
        DetailCase{"SeveralInterfaces",
                   With(Result(WriteStatus::DuplicateMac, Reason::SeveralInterfaces),
                        [](WriteResult& r) {
                            // The interfaces are quoted in this order, joined with a comma and a
                            // space.
                            r.interfaces = {"lab0", "lab1"};
                        }),
                   "MAC address 00-1A-2B-3C-4D-01 answers through interfaces lab0, lab1; name one "
                   "with --interface"},
        DetailCase{"VerifySearchFailed",
                   With(Result(WriteStatus::NotVerified, Reason::VerifySearchFailed),
                        [](WriteResult& r) {
                            // Unlike InterruptedBeforeIt, these cases have status NotVerified and
                            // one write counted, and their texts begin with sent.
                            r.writes = 1;
                            // The failure text is quoted word for word after the colon.
                            r.text = "UDP port 5002 is in use.";
                        }),
                   "sent, but the verification search failed: UDP port 5002 is in use."},
        DetailCase{"InterruptedAfterTheSend",
                   With(Result(WriteStatus::NotVerified, Reason::Interrupted),
                        [](WriteResult& r) { r.writes = 1; }),
                   "sent; verification abandoned (interrupted)"},
        DetailCase{"InterruptedBeforeIt", Result(WriteStatus::NotSent, Reason::Interrupted),
                   "not sent (interrupted)"},
        DetailCase{"ProtectedPartner",
                   With(Result(WriteStatus::AddressConflict, Reason::HeldByPartner),
                        [](WriteResult& r) {
                            r.otherMac = Other;
                            // The partner's MAC and row label both appear, and the text ends with
                            // the same --force note as HeldByAnotherHost.
                            r.otherRow = 1;
                        }),
                   "address 198.18.0.60 stays with device 00-1A-2B-3C-4D-02 (line 3), whose own "
                   "row is not written; writing this one would give both devices one address "
                   "(--force writes it all the same)"},
        DetailCase{"HeldByAnotherHost",
                   With(Result(WriteStatus::AddressConflict, Reason::HeldByOtherHost),
                        [](WriteResult& r) { r.otherMac = Other; }),
                   "address 198.18.0.60 is held by another host on the device's segment "
                   "(00-1A-2B-3C-4D-02 answered the address probe) (--force writes it all the "
                   "same)"},
        DetailCase{"PartnerNotVerified",
                   With(Result(WriteStatus::NotSent, Reason::PartnerNotVerified),
                        [](WriteResult& r) {
                            r.otherMac = Other;
                            r.otherRow = 0;
                        }),
                   "not sent: device 00-1A-2B-3C-4D-02 (line 2) had to move off address "
                   "198.18.0.60 first and was not verified"},
        DetailCase{"RolledBack",
                   With(Result(WriteStatus::NotVerified, Reason::RolledBack),
                        [](WriteResult& r) {
                            r.otherMac = Other;
                            r.otherRow = 0;
                            // For RolledBack the text is quoted as the journal entry.
                            r.text = "0123456789abcdef";
                        }),
                   "verified, then written back to its previous values (journal entry "
                   "0123456789abcdef) because device 00-1A-2B-3C-4D-02 (line 2) of its swap did "
                   "not take its write"},
        DetailCase{"RollbackNotVerifiedAndSharing",
                   With(Result(WriteStatus::NotVerified, Reason::RollbackNotVerified),
                        [](WriteResult& r) {
                            r.otherMac = Other;
                            r.otherRow = 0;
                            // A non-empty sharesAddressWith adds the closing clause that names the
                            // device ending on the same after-reboot address.
                            r.sharesAddressWith = {Other};
                        }),
                   "verified, but device 00-1A-2B-3C-4D-02 (line 2) of its swap did not take its "
                   "write, and the write back to its previous values was not verified; ends on "
                   "one after-reboot address with device 00-1A-2B-3C-4D-02"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each result stands for one exit status of the command line, and a run ends with the worst:
// a refused row counts as not found once anything else was sent; rows a wait ended by --count
// left waiting do not count.
TEST(ExitStatusTest, EachResultMapsToItsStatusAndARunToItsWorst) {
    // Verified, Written, Unchanged and WouldWrite give 0, NotFound gives 1, every refusal gives 2,
    // NotSent gives 3 and NotVerified gives 4. A run of one result gets that result's own status.
    const std::pair<WriteStatus, int> table[] = {
        {WriteStatus::Verified, 0},       {WriteStatus::Written, 0},
        {WriteStatus::Unchanged, 0},      {WriteStatus::WouldWrite, 0},
        {WriteStatus::NotFound, 1},       {WriteStatus::Refused, 2},
        {WriteStatus::DuplicateMac, 2},   {WriteStatus::AddressConflict, 2},
        {WriteStatus::WriteProtected, 2}, {WriteStatus::NotSent, 3},
        {WriteStatus::NotVerified, 4}};
    for (const auto& [status, exit] : table) {
        WriteResult result;
        result.status = status;
        EXPECT_EQ(RowStatus(result), exit) << WriteStatusName(status);
        EXPECT_EQ(RunStatus(std::vector<WriteResult>{result}), exit) << WriteStatusName(status);
    }
    WriteResult sent;
    sent.status = WriteStatus::Verified;
    sent.writes = 1;
    WriteResult refused;
    refused.status = WriteStatus::WriteProtected;
    // WriteProtected alone gives 2, but next to a sent row it counts as not found, so the run ends
    // with 1.
    EXPECT_EQ(RunStatus(std::vector<WriteResult>{sent, refused}), 1);
    WriteResult notSent;
    notSent.status = WriteStatus::NotSent;
    // NotSent at 3 is worse than the refused row counted as 1, so the run ends with 3.
    EXPECT_EQ(RunStatus(std::vector<WriteResult>{sent, notSent, refused}), 3);

    write::RunOutcome counted;
    WriteResult absent;  // NotFound
    counted.results = {sent, absent};
    // Index 1 is the default result, NotFound, left waiting; while the count was not reached it
    // makes the run status 1.
    counted.stillWaiting = {1};
    EXPECT_EQ(RunStatus(counted), 1);
    counted.countReached = true;
    // Once the count is reached, the waiting row no longer counts, and the verified row alone
    // gives 0.
    EXPECT_EQ(RunStatus(counted), 0);
}

// Every changed field from before to after, the unchanged ones left out; a write of the modes
// alone is shown as such, not as an address that goes to itself.
TEST(ChangeTextTest, EachChangedFieldFromBeforeToAfter) {
    // Dereferences each parsed address, so every string given here must parse.
    const auto params = [](const char* ip, const char* mask, const char* gateway,
                           std::uint8_t flags) {
        return journal::IpParameters{*ParseAddress(ip), *ParseAddress(mask), *ParseAddress(gateway),
                                     flags};
    };
    const journal::IpParameters was = params("198.18.0.11", "255.255.255.0", "198.18.0.1", 0);
    struct Case {
        journal::IpParameters to;
        std::string text;
    };
    // When only the last byte of the address changes, the new address is shortened to .61, even
    // beside a new mask; a different second byte gives the full address. A mask shows as a prefix
    // only when it changes, and a flag reads off -> on. The 0x20 bit adds no words, and several
    // changes are joined by a comma.
    for (const Case& c : std::vector<Case>{
             {was, "unchanged"},
             {params("198.18.0.61", "255.255.255.0", "198.18.0.1", 0), "198.18.0.11 -> .61"},
             {params("198.19.0.61", "255.255.255.0", "198.18.0.1", 0),
              "198.18.0.11 -> 198.19.0.61"},
             {params("198.18.0.61", "255.255.0.0", "198.18.0.1", 0), "198.18.0.11/24 -> .61/16"},
             {params("198.18.0.11", "255.255.255.128", "198.18.0.1", 0),
              "198.18.0.11/24 -> .11/25"},
             {params("198.18.0.11", "255.255.255.0", "198.18.0.254", 0),
              "gateway 198.18.0.1 -> 198.18.0.254"},
             {params("198.18.0.11", "255.255.255.0", "198.18.0.1", flag::Dhcp), "dhcp off -> on"},
             {params("198.18.0.12", "255.255.255.0", "198.18.0.1", flag::AutoIp | 0x20),
              "198.18.0.11 -> .12, autoip off -> on"}}) {
        EXPECT_EQ(ChangeText(was, c.to, " -> "), c.text);
    }
    // The separator is the caller's, so the same change read with a Unicode arrow gives dhcp off →
    // on.
    EXPECT_EQ(ChangeText(was, params("198.18.0.11", "255.255.255.0", "198.18.0.1", flag::Dhcp),
                         " \u2192 "),
              "dhcp off \u2192 on");
}

// An undo's row that returns its device to an address it shared, found through another
// interface than its entry names: both said, before the run and after it.
TEST(WriteNotesTest, AnUndoSaysWhereItFoundTheDeviceAndWhoSharesItsAddress) {
    write::WriteRequest row;
    row.mac = Device;
    // An interface this host does not have, so the notes say the entry went out of it and name
    // interfaceNow as where the device answers.
    row.interface = "rlje2";
    row.undoes = "0123456789abcdef";
    WriteResult planned = Result(WriteStatus::WouldWrite, Reason::DryRun);
    planned.target = write::Target{{192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1}, 0};
    planned.interfaceNow = "lab0";
    // Listing Other adds the clause about the address the device shared when the journal recorded
    // it.
    planned.sharesAddressWith = {Other};
    const std::string notes =
        "the entry went out of rlje2, which this host does not have; the device answers here "
        "through lab0; returns to address 192.168.1.100, which it shared with device "
        "00-1A-2B-3C-4D-02 when the journal recorded it";
    EXPECT_EQ(ResultNotes(row, planned), notes);
    WriteResult verified = planned;
    verified.status = WriteStatus::Verified;
    verified.reason = Reason::Confirmed;
    // ResultDetail for the verified result gives exactly the dry run's notes.
    EXPECT_EQ(ResultDetail(row, verified), notes);
    // A result without interfaceNow or sharesAddressWith gives no notes, even for the same undo
    // row.
    EXPECT_EQ(ResultNotes(row, Result(WriteStatus::Verified, Reason::Confirmed)), "");
}

}  // namespace
}  // namespace kelvaro::cli
