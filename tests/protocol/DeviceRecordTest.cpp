// The record read by name, and the MAC and address texts of the command line and the tools.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "DeviceRecord.h"
#include "FoundedBuilder.h"
#include "IpSourceNames.h"

namespace kelvaro {
namespace {

// Compares all three fields, so the switch checks in the test below can use ==. It is visible only
// inside this test's unnamed namespace.
bool operator==(const Switch& a, const Switch& b) {
    return a.present == b.present && a.current == b.current && a.afterReboot == b.afterReboot;
}

// One record, and what each accessor must read from it.
struct RecordCase {
    const char* name;
    // The reply builder's Record() gives the datagram that DeviceRecord reads.
    testing::Founded reply;
    std::string mac;
    std::string firmware;
    // These are texts as FormatAddress gives them, so a wrong byte order shows up as a wrong
    // string.
    std::string current[3];      // ip, mask, gateway
    std::string afterReboot[3];  // ip, mask, gateway
    bool ipSources;
    // These are the codes after the record drops the high bits; the full row writes 0xE2 and
    // expects 2.
    std::uint8_t currentSource, afterRebootSource;
    Switch dhcp, gleaning, autoIp;
    bool nbns, canProtect, protectedNow, unknown;
};

class DeviceRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DeviceRecordTest, ReadsEachFieldByName) {
    const RecordCase& c = GetParam();
    const DeviceRecord record(c.reply.Record());
    EXPECT_EQ(record.MacText(), c.mac);
    EXPECT_EQ(record.FirmwareText(), c.firmware);
    EXPECT_EQ(FormatAddress(record.CurrentIp()), c.current[0]);
    EXPECT_EQ(FormatAddress(record.CurrentMask()), c.current[1]);
    EXPECT_EQ(FormatAddress(record.CurrentGateway()), c.current[2]);
    EXPECT_EQ(FormatAddress(record.AfterRebootIp()), c.afterReboot[0]);
    EXPECT_EQ(FormatAddress(record.AfterRebootMask()), c.afterReboot[1]);
    EXPECT_EQ(FormatAddress(record.AfterRebootGateway()), c.afterReboot[2]);
    EXPECT_EQ(record.HasIpSources(), c.ipSources);
    EXPECT_EQ(record.CurrentIpSource().code, c.currentSource);
    // The name is checked through IpSourceName, so the record and the name table must agree on the
    // same code.
    EXPECT_STREQ(record.CurrentIpSource().name, IpSourceName(c.currentSource));
    EXPECT_EQ(record.AfterRebootIpSource().code, c.afterRebootSource);
    EXPECT_TRUE(record.Dhcp() == c.dhcp);
    EXPECT_TRUE(record.IpGleaning() == c.gleaning);
    EXPECT_TRUE(record.AutoIp() == c.autoIp);
    EXPECT_EQ(record.HasNbnsName(), c.nbns);
    EXPECT_EQ(record.HasWriteProtection(), c.canProtect);
    EXPECT_EQ(record.WriteProtected(), c.protectedNow);
    EXPECT_EQ(record.HasUnknownParameters(), c.unknown);
}

// A record with nothing set, as every case but one starts; a case then names what differs.
RecordCase Blank(const char* name, testing::Founded reply) {
    // The braces fill RecordCase positionally in declaration order; adding or moving a field means
    // changing this and the one full row below.
    return {name,
            std::move(reply),
            "00-00-00-00-00-00",
            "0.0",
            {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
            {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
            false,
            0,
            0,
            {},
            {},
            {},
            false,
            false,
            false,
            false};
}

// Takes the case by value and lets a captureless lambda, which converts to this function pointer,
// edit the copy. Each row then states only how it differs from Blank.
RecordCase Changed(RecordCase c, void (*change)(RecordCase&)) {
    change(c);
    return c;
}

// In the full row, Capabilities 0x3F sets bits 0-5. CurrentFlags 0x07 turns all three switches on
// now. SavedFlags 0x20 leaves them off after reboot but marks the device write-protected, so each
// switch expects {true, true, false}, and canProtect and protectedNow are true. In the capability
// rows, 0x40 or any CapabilitiesExt bit counts as unknown, and 0x20 alone is what makes write
// protection possible.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceRecordTest,
    ::testing::Values(
        Blank("Blank", testing::Founded()),
        RecordCase{"EverySwitchOnNowOffAfterReboot",
                   testing::Founded()
                       .Mac("00:1a:2b:3c:4d:5e")
                       .Firmware(3, 17)
                       .Capabilities(0x3F)
                       .CurrentFlags(0x07)
                       .SavedFlags(0x20)
                       .CurrentIp("198.18.0.11")
                       .CurrentMask("255.255.255.0")
                       .CurrentGateway("198.18.0.1")
                       .SavedIp("198.18.9.9")
                       .SavedMask("255.255.0.0")
                       .SavedGateway("198.18.9.1")
                       .CurrentSource(0xE2)  // high bits are no part of the code
                       .SavedSource(0x05),
                   "00-1A-2B-3C-4D-5E",
                   "3.17",
                   {"198.18.0.11", "255.255.255.0", "198.18.0.1"},
                   {"198.18.9.9", "255.255.0.0", "198.18.9.1"},
                   true,
                   2,
                   5,
                   {true, true, false},
                   {true, true, false},
                   {true, true, false},
                   true,
                   true,
                   true,
                   false},
        // Flags read as off where the capability that gives them meaning is missing.
        Changed(Blank("SwitchFlagsWithoutTheirCapability",
                      testing::Founded().Firmware(255, 0).CurrentFlags(0x07).SavedFlags(0x07)),
                [](RecordCase& c) { c.firmware = "255.0"; }),
        Changed(Blank("UnknownCapabilityBits", testing::Founded().Capabilities(0x40)),
                [](RecordCase& c) { c.unknown = true; }),
        Changed(Blank("ExtendedCapabilities", testing::Founded().CapabilitiesExt(0x01)),
                [](RecordCase& c) { c.unknown = true; }),
        Changed(Blank("ProtectedAfterRebootOnly",
                      testing::Founded().Capabilities(0x20).SavedFlags(0x20)),
                [](RecordCase& c) { c.canProtect = c.protectedNow = true; })),
    [](const auto& info) { return std::string(info.param.name); });

// The switches as Capabilities bits 0-2 and one flags byte give them: "P" present and on, "p"
// present and off, "-" absent; DHCP, IP gleaning, AutoIP in that order.
struct ModesCase {
    // These are raw bytes, written straight into a zeroed datagram by the test below.
    std::uint8_t capabilities, currentFlags, savedFlags;
    const char* now;
    const char* afterReboot;
};

// Besides rendering, this checks that each state sits at the same index as its mode in
// AddressModes, so the order of the returned array is part of what is tested. A failure here is
// reported but does not stop the caller.
std::string StatesText(const std::array<AddressModeState, 3>& states) {
    std::string text;
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].mode, AddressModes[i]);
        // Absence wins: '-' is printed whenever the switch is not present, whatever its flag bit
        // says.
        text += !states[i].present ? '-' : states[i].on ? 'P' : 'p';
    }
    return text;
}

class AddressModeStatesTest : public ::testing::TestWithParam<ModesCase> {};

TEST_P(AddressModeStatesTest, ReadsPresenceFromCapabilitiesAndStateFromEachFlagsByte) {
    // The {} zeroes the datagram, so only the three bytes set below can affect the result.
    ConfigDatagram bytes{};
    bytes[field::Capabilities] = GetParam().capabilities;
    bytes[field::CurrentFlags] = GetParam().currentFlags;
    bytes[field::SavedFlags] = GetParam().savedFlags;
    const DeviceRecord record(bytes);
    EXPECT_EQ(StatesText(record.AddressModeStates(FlagsMoment::Now)), GetParam().now);
    EXPECT_EQ(StatesText(record.AddressModeStates(FlagsMoment::AfterReboot)),
              GetParam().afterReboot);
}

// Take capabilities 0x05 (DHCP and AutoIP present) with flags 0x07: gleaning's flag bit is set but
// it is absent, giving "P-P". Saved flags 0x06 give DHCP off, gleaning absent and AutoIP on,
// "p-P". In the last row, 0xF9 has only bit 0 of the low three set, giving "Ppp", and 0x24 only
// bit 2, giving "ppP".
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressModeStatesTest,
    ::testing::Values(
        ModesCase{0x00, 0x00, 0x00, "---", "---"},
        // Flag bits of switches the device does not have are never switches that are on.
        ModesCase{0x00, 0x07, 0x07, "---", "---"}, ModesCase{0x07, 0x00, 0x00, "ppp", "ppp"},
        ModesCase{0x07, 0x05, 0x02, "PpP", "pPp"}, ModesCase{0x05, 0x07, 0x06, "P-P", "p-P"},
        ModesCase{0x02, 0x01, 0x02, "-p-", "-P-"},
        // The other bits of each byte (write protection, NBNS, IP sources, unknown ones) are
        // no switches.
        ModesCase{0xF8, 0xF8, 0xF8, "---", "---"}, ModesCase{0xFF, 0xF9, 0x24, "Ppp", "ppP"}));

TEST(DeviceRecordTest, MacTextTakesTheSeparatorAsked) {
    const auto reply = testing::Founded().Mac("0A-0B-0C-0D-0E-0F");
    // The separator argument changes only the joining character; the digits stay upper case.
    EXPECT_EQ(DeviceRecord(reply.Record()).MacText(':'), "0A:0B:0C:0D:0E:0F");
}

struct MacTextCase {
    const char* text;
    bool taken;
};

class ParseMacAddressTest : public ::testing::TestWithParam<MacTextCase> {};

// Every form people type gives the same address; each refused text is a near neighbour of one.
TEST_P(ParseMacAddressTest, TakesTheFormsPeopleTypeAndNothingNearThem) {
    // Every accepted form must yield exactly this value.
    const MacAddress expected{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const auto parsed = ParseMacAddress(GetParam().text);
    if (GetParam().taken) {
        EXPECT_EQ(parsed, expected);
    } else {
        EXPECT_FALSE(parsed.has_value());
        // A refused text is quoted back verbatim inside single quotes, followed by a sample of the
        // colon form.
        EXPECT_EQ(NotAMacAddress(GetParam().text), std::string("'") + GetParam().text +
                                                       "' is not a MAC address like "
                                                       "00:1A:2B:3C:4D:5E");
    }
}

// Accepted forms are six pairs joined by all ':' or all '-', twelve bare hex digits, or three
// groups of four joined by '.', in either case. Groups of four with ':' or '-', pairs with '.',
// surrounding space, a sign, a stray separator and the empty text are all refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseMacAddressTest,
    ::testing::Values(MacTextCase{"00:1A:2B:3C:4D:5E", true},
                      MacTextCase{"00:1a:2b:3c:4d:5e", true},
                      MacTextCase{"00-1A-2B-3C-4D-5E", true}, MacTextCase{"001A2B3C4D5E", true},
                      MacTextCase{"001a2B3c4D5e", true}, MacTextCase{"001a.2b3c.4d5e", true},
                      MacTextCase{"001A.2B3C.4D5E", true},
                      // Mixed separators, a separator out of place, a digit too many or too few.
                      MacTextCase{"00:1A-2B:3C:4D:5E", false},
                      MacTextCase{"00.1A.2B.3C.4D.5E", false}, MacTextCase{"001A2B3C4D5E0", false},
                      MacTextCase{"001A2B3C4D5", false}, MacTextCase{"001a.2b3c-4d5e", false},
                      MacTextCase{"001a2.b3c.4d5e", false}, MacTextCase{"001a:2b3c:4d5e", false},
                      MacTextCase{"00:1A:2B:3C:4D", false}, MacTextCase{"00:1A:2B:3C:4D:5G", false},
                      MacTextCase{"001A2B3C4D5G", false}, MacTextCase{"00:1A:2B:3C:4D:5E:", false},
                      MacTextCase{"0:1A:2B:3C:4D:5E1", false}, MacTextCase{" 001A2B3C4D5E", false},
                      MacTextCase{"+01A2B3C4D5E", false}, MacTextCase{"", false}));

TEST(FormatMacAddressTest, UpperCaseHexJoinedByTheSeparatorAsked) {
    const MacAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // With no separator argument the default is '-'.
    EXPECT_EQ(FormatMacAddress(mac), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(FormatMacAddress(mac, ':'), "00:1A:2B:3C:4D:5E");
}

// Only the first byte decides. With bit 0 (group) set, the address is refused even when bit 1
// (local) is also set, as 0x03 shows; 0x02 alone is accepted. Among low values, only all zeros is
// refused: 00-00-00-00-00-01 passes.
TEST(IsDeviceMacTest, AllZerosAndGroupAddressesAreNoDevicesAddress) {
    const std::pair<MacAddress, bool> cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, true},
        {{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}, true},  // locally administered
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, true},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false},  // all zeros
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, false},  // multicast
        {{0x03, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, false},  // group bit with the local bit
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},  // broadcast
    };
    for (const auto& [mac, device] : cases)
        EXPECT_EQ(IsDeviceMac(mac), device) << FormatMacAddress(mac);
}

// Leading zeros read as decimal (010 gives 10), yet a fourth digit is refused even as a zero pad
// ("0004"). No spaces, hex prefix, empty part, or fewer or more than four parts are allowed.
TEST(ParseAddressTest, FourDecimalNumbersAndNothingElse) {
    EXPECT_EQ(ParseAddress("198.18.0.10"), (Ipv4Address{198, 18, 0, 10}));
    EXPECT_EQ(ParseAddress("0.0.0.0"), (Ipv4Address{0, 0, 0, 0}));
    EXPECT_EQ(ParseAddress("010.001.0.255"), (Ipv4Address{10, 1, 0, 255}));
    for (const char* bad : {"198.18.210.", "198.18..1", "198 18 0 1", "1.2.3.256", "1.2.3",
                            "1.2.3.4.5", "1.2.3.0004", " 1.2.3.4", "1.2.3.4 ", "0x1.2.3.4", ""})
        EXPECT_FALSE(ParseAddress(bad).has_value()) << bad;
}

// The request carries the record's own bytes but for the header and the after-reboot targets;
// a switch turned on or off leaves every other flag bit as it was.
TEST(ConfigTargetsTest, TheRequestAsksForTheTargetsAndKeepsTheRest) {
    const auto reply = testing::Founded()
                           .Mac("00:1A:2B:3C:4D:5E")
                           .SavedIp("198.18.0.50")
                           .SavedMask("255.255.255.0")
                           .SavedGateway("198.18.0.1");
    ConfigDatagram record = reply.Record();
    // Giving every byte from offset 80 on its own offset as its value lets the loop at the end
    // spot any byte the request moved or cleared.
    for (std::size_t at = 80; at < DatagramSize; ++at) record[at] = static_cast<std::uint8_t>(at);
    record[field::SavedFlags] = 0x21;  // DHCP on, write-protected

    // Each row changes one switch, starting from 0x21. DHCP off clears bit 0, giving 0x20;
    // gleaning on sets bit 1, giving 0x23; AutoIP on sets bit 2, giving 0x25; DHCP on leaves 0x21.
    // Bit 0x20, write protection, survives every change.
    const struct {
        AddressMode mode;
        bool on;
        std::uint8_t flags;
    } switches[] = {{AddressMode::Dhcp, false, 0x20},
                    {AddressMode::IpGleaning, true, 0x23},
                    {AddressMode::AutoIp, true, 0x25},
                    {AddressMode::Dhcp, true, 0x21}};
    for (const auto& change : switches) {
        const ConfigTargets targets{{198, 18, 0, 77},
                                    {255, 255, 0, 0},
                                    {198, 18, 0, 254},
                                    WithSwitch(0x21, change.mode, change.on)};
        EXPECT_EQ(targets.flags, change.flags);
        const ConfigDatagram request = MakeConfigRequest(record, targets);
        const DeviceRecord asked(request);
        EXPECT_EQ(asked.AfterRebootIp(), targets.ip);
        EXPECT_EQ(asked.AfterRebootMask(), targets.mask);
        EXPECT_EQ(asked.AfterRebootGateway(), targets.gateway);
        EXPECT_EQ(asked.AfterRebootFlags(), change.flags);
        EXPECT_EQ(asked.SwitchFlag(change.mode, FlagsMoment::AfterReboot), change.on);
        // The two-step form, a request from the record alone and then the targets set on it, must
        // give the same bytes as the one call.
        ConfigDatagram rest = MakeConfigRequest(record);
        SetAfterRebootTargets(rest, targets);
        EXPECT_EQ(request, rest);
        // From the end of the header on, every byte except SavedFlags and the twelve bytes from
        // field::SavedIp must equal the record's. The header before ConfigHeaderSize is left out
        // because the request writes its own.
        for (std::size_t at = ConfigHeaderSize; at < DatagramSize; ++at)
            if (at != field::SavedFlags && (at < field::SavedIp || at >= field::SavedIp + 12))
                EXPECT_EQ(request[at], record[at]) << at;
    }
}

// Each switch's facts stand at its place in AddressModes, and a record reads each switch by them.
TEST(AddressModeTableTest, EachSwitchReadsByItsOwnBits) {
    // Each mode gets a record with only its own capability bit and saved flag bit set; exactly
    // that mode must read present and on. This catches two modes sharing a bit, or a table row out
    // of place, which facts.mode == mode checks too.
    for (const AddressMode mode : AddressModes) {
        const AddressModeFacts& facts = FactsOf(mode);
        EXPECT_EQ(facts.mode, mode);
        ConfigDatagram record{};
        record[field::Capabilities] = facts.capabilityBit;
        record[field::SavedFlags] = facts.flagBit;
        for (const AddressModeState& state :
             DeviceRecord(record).AddressModeStates(FlagsMoment::AfterReboot)) {
            EXPECT_EQ(state.present, state.mode == mode) << facts.name;
            EXPECT_EQ(state.on, state.mode == mode) << facts.name;
        }
    }
}

}  // namespace
}  // namespace kelvaro
