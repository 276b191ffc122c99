// Two segments behind two host interfaces, the default route on the first: the search and the
// write reach the devices behind either. Run in a lab built with --segment2-devices 2 and four
// devices: 1 and 2 behind the first interface, 3 and 4 behind the second, where device 3 holds an
// address outside the host's subnet, as a factory-fresh device does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <map>

#include "ConfigWrite.h"
#include "LabDevice.h"
#include "LabRecords.h"
#include "SocketLibraryUse.h"

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// FactoryFresh numbers devices from 1, so it indexes devices_ as FactoryFresh - 1.
constexpr int DeviceCount = 4;
constexpr int FactoryFresh = 3;

// Devices differ only by the last MAC digit, the minor version, the last address octet and the
// second tail byte. For example, Device(3) is "00:1A:2B:3C:4D:03", v5.3, at 198.18.0.3. Saved and
// current values match, so the reply shows what is described. The MAC text has this form only for
// one-digit indexes.
DeviceDescription Device(int index) {
    const std::uint8_t last = static_cast<std::uint8_t>(index);
    return DeviceDescription{.mac = "00:1A:2B:3C:4D:0" + std::to_string(index),
                             .major = 5,
                             .minor = last,
                             .capabilities = 0x17,
                             .savedFlags = 0x08,
                             .currentFlags = 0x40,
                             .savedSource = 0x02,
                             .currentSource = 0x01,
                             .savedIp = {198, 18, 0, last},
                             .savedMask = {255, 255, 255, 0},
                             .savedGateway = {198, 18, 0, 1},
                             .currentIp = {198, 18, 0, last},
                             .currentMask = {255, 255, 255, 0},
                             .currentGateway = {198, 18, 0, 1},
                             .tail = {0x5A, last}};
}

class SegmentsLab : public ::testing::Test {
protected:
    // Checks the lab's layout before any test runs: a failed ASSERT here stops the test. Devices
    // start in order 1 to 4, so devices_[i - 1] is device i.
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_EQ(LabVariable("KELVARO_LAB_SEGMENT2_DEVICES"), "2")
            << "run in a lab with --segment2-devices 2";
        for (int i = 1; i <= DeviceCount; ++i)
            devices_.push_back(std::make_unique<LabDevice>(i, Device(i).Arguments()));
        ASSERT_EQ(LabVariable("KELVARO_LAB_DEV3_SEGMENT"), "2");
        // rfind with position 0 returns 0 only when the address starts with "198.18.2.".
        ASSERT_EQ(devices_[FactoryFresh - 1]->Ip().rfind("198.18.2.", 0), 0u)
            << "device 3 must lie outside the host's subnet 198.18.1.0/24";
    }

    std::vector<std::unique_ptr<LabDevice>> devices_;
};

TEST_F(SegmentsLab, FindsTheDevicesOfBothSegmentsEachOnItsInterface) {
    // Keyed by caption, so each caption must name one device.
    std::map<std::string, std::string> interfaceOf;  // caption -> interface it arrived on
    std::vector<std::string> captions;
    {
        // The block ends the socket guard and the run before the captions are checked.
        SocketLibraryUse use(SystemPlatform().sockets);
        const SearchRun run = SearchDevices(SystemPlatform(), {}, [&](const FoundedReply& reply) {
            ConfigDatagram record{};
            StoreFoundedReply(record, reply.data, reply.size);
            // Starts as "?" so the buffer already holds a valid string before the lookup.
            char name[IF_NAMESIZE] = "?";
            if_indextoname(reply.arrival.interfaceIndex, name);
            captions.push_back(FormatDeviceCaption(record));
            interfaceOf[captions.back()] = name;
        });
        // The search must have gone out through both host interfaces, or the second segment is
        // never asked.
        std::vector<std::string> sentThrough;
        for (const NetworkInterface& interface : run.interfaces)
            sentThrough.push_back(interface.name);
        EXPECT_THAT(sentThrough, UnorderedElementsAre(LabVariable("KELVARO_LAB_HOST_IF"),
                                                      LabVariable("KELVARO_LAB_HOST_IF2")));
    }

    EXPECT_THAT(captions, UnorderedElementsAre(
                              "00-1A-2B-3C-4D-01     v 5. 1", "00-1A-2B-3C-4D-02     v 5. 2",
                              "00-1A-2B-3C-4D-03     v 5. 3", "00-1A-2B-3C-4D-04     v 5. 4"));
    // Captions are recomputed from each device's expected reply. Each device must have arrived on
    // its own host interface and received exactly one search.
    for (int i = 1; i <= DeviceCount; ++i) {
        const std::string caption = FormatDeviceCaption(Device(i).FoundedReply());
        EXPECT_EQ(interfaceOf[caption], devices_[i - 1]->HostInterface()) << caption;
        EXPECT_EQ(devices_[i - 1]->SearchesReceived(), 1) << "device " << i;
    }
}

TEST_F(SegmentsLab, WriteReachesTheDeviceBehindTheSecondInterfaceAlone) {
    // Slot order is not fixed, so device 3 is found by its exact record rather than by position.
    const SearchResult before = SearchLab();
    ASSERT_EQ(before.count, DeviceCount);
    const std::string target = Hex(Device(FactoryFresh).FoundedReply());
    int slot = 0;
    while (slot < before.count && Hex(before.table[slot]) != target) ++slot;
    ASSERT_LT(slot, before.count) << "device 3 is not listed with its exact reply";

    // The request starts from the stored record of device 3, and only its saved address, mask and
    // gateway change, to values in the host's subnet.
    ConfigDatagram request = MakeConfigRequest(before.table[slot]);
    ASSERT_EQ(ParseDottedQuad("198.18.1.30", request.data() + field::SavedIp), DottedQuadValid);
    ASSERT_EQ(ParseDottedQuad("255.255.255.0", request.data() + field::SavedMask), DottedQuadValid);
    ASSERT_EQ(ParseDottedQuad("198.18.1.1", request.data() + field::SavedGateway), DottedQuadValid);
    // Every device is synced, not just device 3, so that none is still processing when the others
    // are checked for no requests.
    BroadcastConfigRequest(SystemPlatform().sockets, request);
    for (const auto& device : devices_) device->Sync();

    // Builds the expected request from the same description with the new saved values, so the one
    // recorded request must match it byte for byte.
    DeviceDescription written = Device(FactoryFresh);
    written.savedIp = {198, 18, 1, 30};
    written.savedMask = {255, 255, 255, 0};
    written.savedGateway = {198, 18, 1, 1};
    const ConfigDatagram expected = MakeConfigRequest(written.FoundedReply());
    EXPECT_THAT(HexAll(devices_[FactoryFresh - 1]->RecordedRequests()), ElementsAre(Hex(expected)));
    for (int i = 1; i <= DeviceCount; ++i) {
        if (i != FactoryFresh) {
            EXPECT_THAT(devices_[i - 1]->RecordedRequests(), IsEmpty()) << "device " << i;
        }
    }

    // The next search shows device 3's new after-reboot values, and the others as they were.
    const SearchResult after = SearchLab();
    // Device 3's reply shows the written values in its saved fields, while the current ones stay
    // as they were.
    std::vector<std::string> records;
    for (int entry = 0; entry < after.count; ++entry) records.push_back(Hex(after.table[entry]));
    EXPECT_THAT(records,
                UnorderedElementsAre(Hex(Device(1).FoundedReply()), Hex(Device(2).FoundedReply()),
                                     Hex(written.FoundedReply()), Hex(Device(4).FoundedReply())));
}

}  // namespace
}  // namespace kelvaro::lab
