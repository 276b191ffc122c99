// The configuration write over real sockets: which simulated device takes the broadcast request,
// what exactly it receives, and what it reports after a reboot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConfigWrite.h"
#include "LabDevice.h"
#include "LabRecords.h"

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The Config request a device must receive: its reply under the Config header and guard.
ConfigDatagram ExpectedRequest(const DeviceDescription& device) {
    // The Config header's 22 bytes fill bytes 0-21, byte 22 is zeroed, and the guard starts at 23;
    // every byte after the guard stays as the device's own reply carries it.
    ConfigDatagram request = device.FoundedReply();
    const std::string header = "Dravomek20Lux-2-Config";
    std::copy(header.begin(), header.end(), request.begin());
    request[22] = 0;
    std::copy(ConfigGuard.begin(), ConfigGuard.end(), request.begin() + 23);
    return request;
}

// All devices share these saved and current columns, so their captions and table entries differ
// only by MAC and minor version.
DeviceDescription Device(const char* mac, std::uint8_t minor) {
    return DeviceDescription{.mac = mac,
                             .major = 2,
                             .minor = minor,
                             .capabilities = 0x17,
                             .savedFlags = 0x09,
                             .currentFlags = 0xF8,
                             .savedSource = 0x42,
                             .currentSource = 0x03,
                             .savedIp = {198, 18, 3, 30},
                             .savedMask = {255, 255, 255, 0},
                             .savedGateway = {198, 18, 3, 1},
                             .currentIp = {198, 18, 4, 40},
                             .currentMask = {255, 255, 0, 0},
                             .currentGateway = {198, 18, 4, 1},
                             .tail = {0x11, 0x22, 0x00, 0x33}};
}

// What the user types, parsed as the window parses it, with AutoIP checked.
void EditAfterRebootFields(ConfigDatagram& request) {
    // ParseDottedQuad writes the four octets straight into the request at each field's offset; a
    // failed assertion here returns only from this helper, not from the test.
    ASSERT_EQ(ParseDottedQuad("198.18.7.77", request.data() + field::SavedIp), DottedQuadValid);
    ASSERT_EQ(ParseDottedQuad("255.255.254.0", request.data() + field::SavedMask), DottedQuadValid);
    ASSERT_EQ(ParseDottedQuad("198.18.6.1", request.data() + field::SavedGateway), DottedQuadValid);
    request[field::SavedFlags] |= flag::AutoIp;
}

// Makes the same edits on a description, so its FoundedReply is the reply the device must build
// once it has taken the request.
void EditAfterRebootFields(DeviceDescription& device) {
    device.savedIp = {198, 18, 7, 77};
    device.savedMask = {255, 255, 254, 0};
    device.savedGateway = {198, 18, 6, 1};
    device.savedFlags |= flag::AutoIp;
}

TEST(ConfigWriteLab, OnlyTheAddressedDeviceTakesTheRequestAndReportsItAfterReboot) {
    REQUIRE_LAB();
    const DeviceDescription a = Device("00:1A:2B:3C:4D:01", 1);
    const DeviceDescription b = Device("00:1A:2B:3C:4D:02", 2);
    const DeviceDescription c = Device("00:1A:2B:3C:4D:03", 3);
    // The delays of 0, 150 and 300 ms set the arrival order, so slot 1 of the search table always
    // holds device b.
    LabDevice first(1, WithDelay(a, "0"));
    LabDevice second(2, WithDelay(b, "150"));
    LabDevice third(3, WithDelay(c, "300"));

    const SearchResult before = SearchLab();
    ASSERT_THAT(before.captions,
                ElementsAre("00-1A-2B-3C-4D-01     v 2. 1", "00-1A-2B-3C-4D-02     v 2. 2",
                            "00-1A-2B-3C-4D-03     v 2. 3"));
    // The request is built from the found reply in slot 1, so it carries b's MAC.
    ConfigDatagram request = MakeConfigRequest(before.table[1]);
    EditAfterRebootFields(request);
    BroadcastConfigRequest(SystemPlatform().sockets, request);
    // Each device is synced before its recorded requests are read, so the broadcast has reached
    // all three when they are checked.
    for (LabDevice* device : {&first, &second, &third}) device->Sync();

    DeviceDescription written = b;
    EditAfterRebootFields(written);
    // The broadcast reaches every device, but only b records it, byte for byte as ExpectedRequest
    // builds it from b's edited description.
    EXPECT_THAT(HexAll(second.RecordedRequests()), ElementsAre(Hex(ExpectedRequest(written))));
    EXPECT_THAT(first.RecordedRequests(), IsEmpty());
    EXPECT_THAT(third.RecordedRequests(), IsEmpty());

    second.Reboot();
    const SearchResult after = SearchLab();
    ASSERT_EQ(after.count, 3);
    // After the reboot the current IP, mask, gateway and source take the saved values, while the
    // saved columns keep the edits.
    DeviceDescription rebooted = written;
    rebooted.currentIp = written.savedIp;
    rebooted.currentMask = written.savedMask;
    rebooted.currentGateway = written.savedGateway;
    rebooted.currentFlags = 0xF8 | 0x05;  // bits 0-2 from SavedFlags 0x0D, bits 3-7 kept
    rebooted.currentSource = written.savedSource;
    EXPECT_EQ(Hex(after.table[1]), Hex(rebooted.FoundedReply()));
    // The devices that did not take the request still report exactly what they reported before it.
    EXPECT_EQ(Hex(after.table[0]), Hex(a.FoundedReply()));
    EXPECT_EQ(Hex(after.table[2]), Hex(c.FoundedReply()));
}

TEST(ConfigWriteLab, WriteProtectedDeviceStillTakesTheRequest) {
    REQUIRE_LAB();
    // Capabilities 0x3F and saved flags 0x20 are the only changes from the other devices; the
    // request is still recorded in full.
    DeviceDescription protectedDevice = Device("00:1A:2B:3C:4D:5E", 7);
    protectedDevice.capabilities = 0x3F;
    protectedDevice.savedFlags = 0x20;
    LabDevice device(1, protectedDevice.Arguments());

    const SearchResult before = SearchLab();
    ASSERT_EQ(before.count, 1);
    ConfigDatagram request = MakeConfigRequest(before.table[0]);
    EditAfterRebootFields(request);
    BroadcastConfigRequest(SystemPlatform().sockets, request);
    device.Sync();

    DeviceDescription written = protectedDevice;
    EditAfterRebootFields(written);
    EXPECT_THAT(HexAll(device.RecordedRequests()), ElementsAre(Hex(ExpectedRequest(written))));
    // Before a reboot only the after-reboot column has changed.
    const SearchResult after = SearchLab();
    ASSERT_EQ(after.count, 1);
    // Without a reboot the reply equals the edited description's: the saved columns hold the edits
    // and the current ones are untouched.
    EXPECT_EQ(Hex(after.table[0]), Hex(written.FoundedReply()));
}

TEST(ConfigWriteLab, RequestForAnUnknownMacIsTakenByNoDevice) {
    REQUIRE_LAB();
    LabDevice first(1, Device("00:1A:2B:3C:4D:01", 1).Arguments());
    LabDevice second(2, Device("00:1A:2B:3C:4D:02", 1).Arguments());

    // The request is built from the reply of a device with MAC 03, which runs in no namespace, so
    // no search is needed first.
    ConfigDatagram request = MakeConfigRequest(Device("00:1A:2B:3C:4D:03", 1).FoundedReply());
    EditAfterRebootFields(request);
    BroadcastConfigRequest(SystemPlatform().sockets, request);
    first.Sync();
    second.Sync();

    EXPECT_THAT(first.RecordedRequests(), IsEmpty());
    EXPECT_THAT(second.RecordedRequests(), IsEmpty());
}

}  // namespace
}  // namespace kelvaro::lab
