/*
 * Checks the PTP wire format against hand-written bytes: commands are built and compared byte for
 * byte, while payloads, responses, events, strings, arrays, datasets and embedded JPEGs are parsed
 * from buffers that are whole, cut short or carry false counts. The parsers report unusable input
 * as an empty optional, whereas payload hands back what it was given. The dataset and array
 * parsers accept their input bare or still inside its data container. Cases sit in tables whose
 * first column names the failing row.
 */
#include "camera/ptp/PTP.h"
#include "support/PTPFixtures.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace PTPFixtures;

namespace {

// --- containers ----------------------------------------------------------------------------------

TEST(PTPContainers, CommandContainersAreLittleEndianWithTransactionZero) {
    // The first four bytes are the total length, 12, least significant byte first; then come type
    // 1, the operation code 0x1001 and a transaction id of zero.
    EXPECT_EQ(PTP::command(0x1001), hex("0c000000010001100000 0000"));
    const QByteArray partial = PTP::command(0x101B, {7, 0, 1048576});
    EXPECT_EQ(partial.size(), 24);
    // Three parameters of four bytes each follow the 12-byte header, so the length is 12 + 3 × 4 =
    // 24, or 0x18. The last one, 1048576, is 0x00100000 and goes out as 00 00 10 00.
    EXPECT_EQ(partial, hex("18000000 0100 1b10 00000000 07000000 00000000 00001000"));
}

// The header is cut off only when the type is 2 and the length fits the buffer. The second row
// claims 13 bytes but has 12, so it comes back untouched, as do responses and plain bytes. A
// caller can therefore pass data that has already been unwrapped.
TEST(PTPContainers, PayloadDropsTheHeaderOnlyOfACompleteDataContainer) {
    const struct {
        const char* what;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"complete empty data container", container(2, 0x1001, 1), {}},
        {"length field one too long", hex("0d0000000200011001000000"), hex("0d0000000200011001000000")},
        {"response container", container(3, 0x2001, 1), container(3, 0x2001, 1)},
        {"data container with payload", container(2, 0x1009, 4, "abc"), "abc"},
        {"short buffer", hex("0b000000020001"), hex("0b000000020001")},
        {"empty buffer", {}, {}},
        {"bare payload", "hello, camera", "hello, camera"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTP::payload(c.in), c.out) << c.what;
    }
}

// The code sits in bytes 6 and 7, so eight bytes are enough. The third input claims a length of 12
// but ends after the code, and is still answered.
TEST(PTPContainers, ResponseCodeNeedsTypeThreeAndEightBytes) {
    EXPECT_EQ(PTP::responseCode(container(3, 0x2019, 9)), 0x2019);
    EXPECT_EQ(PTP::responseCode(hex("0c0000000300")), std::nullopt);     // too short
    EXPECT_EQ(PTP::responseCode(hex("0c00000003000120")), 0x2001);       // 8 bytes suffice
    EXPECT_EQ(PTP::responseCode(container(2, 0x2001, 9)), std::nullopt); // a data container
}

// The parameter count is bounded by the length field, the bytes present and a maximum of five. A
// length of 24 gives (24 - 12) / 4 = 3 although the buffer holds seven. A length of 400 over 18
// real bytes gives one, and the two stray bytes are dropped. A length below 12 means no
// parameters, not a failure.
TEST(PTPContainers, EventsKeepAtMostFiveParametersWithinTheContainer) {
    const struct {
        const char* what;
        QByteArray in;
        std::optional<PTP::EventContainer> out;
    } cases[] = {
        {"three parameters by length, forty bytes of buffer",
         Bytes().u32(24).u16(4).u16(0x4002).u32(1).raw(params({11, 12, 13, 14, 15, 16, 17})),
         PTP::EventContainer{0x4002, {11, 12, 13}}},
        {"eight parameters", container(4, 0xC004, 2, params({1, 2, 3, 4, 5, 6, 7, 8})),
         PTP::EventContainer{0xC004, {1, 2, 3, 4, 5}}},
        {"no parameters", container(4, 0x4002, 3), PTP::EventContainer{0x4002, {}}},
        {"length claims more than the buffer", Bytes().u32(400).u16(4).u16(0x4002).u32(1).u32(9).u16(7),
         PTP::EventContainer{0x4002, {9}}},
        {"length below the header", Bytes().u32(4).u16(4).u16(0x4002).u32(1).u32(9),
         PTP::EventContainer{0x4002, {}}},
        {"not an event", container(3, 0x2001, 2, params({1})), std::nullopt},
        {"eleven bytes", hex("0c0000000400024001000000").left(11), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTP::parseEvent(c.in), c.out) << c.what;
    }
}

// --- strings and arrays ----------------------------------------------------------------------------

TEST(PTPStrings, CountIncludesTheTerminatorAndTruncationIsAbsence) {
    // A string is one count byte and then that many UTF-16 units, so the reader moves by 1 + 2 ×
    // count. It does so even when the units are missing: count 5 advances 11 in a buffer of five
    // bytes. One final NUL is removed if present, earlier ones stay, and an unpaired surrogate
    // becomes the replacement character.
    const struct {
        const char* what;
        QByteArray in;
        std::optional<QString> out;
        qsizetype advance;
    } cases[] = {
        {"A B NUL", hex("03 4100 4200 0000"), QStringLiteral("AB"), 7},
        {"count 0", hex("00 4100"), QString(), 1},
        {"count 5, two units", hex("05 4100 4200"), std::nullopt, 11},
        {"no terminator", hex("02 4100 4200"), QStringLiteral("AB"), 5},
        {"inner NUL stays", hex("04 4100 0000 4200 0000"),
         QStringLiteral("A") + QChar(0) + QStringLiteral("B"), 9},
        {"only the last NUL goes", hex("03 4100 0000 0000"), QStringLiteral("A") + QChar(0), 7},
        {"surrogate pair", hex("03 3dd8 00de 0000"), QString::fromUtf8("\xF0\x9F\x98\x80"), 7},
        {"lone high surrogate", hex("03 3dd8 4100 0000"),
         QString(QChar::ReplacementCharacter) + QLatin1Char('A'), 7},
        {"lone low surrogate", hex("02 00de 0000"), QString(QChar::ReplacementCharacter), 5},
        {"odd trailing byte", hex("02 4100 00"), std::nullopt, 5},
    };
    for (const auto& c : cases) {
        PTP::Reader reader(c.in);
        EXPECT_EQ(reader.string(), c.out) << c.what;
        // Must come after string(), which moves the offset. The advance is checked for failed
        // reads too.
        EXPECT_EQ(reader.offset(), c.advance) << c.what;
    }
    // The braces keep this from being parsed as a function declaration. With no count byte at all
    // the string is absent, unlike count 0, which is an empty string.
    PTP::Reader empty(QByteArray{});
    EXPECT_EQ(empty.string(), std::nullopt);
}

// The second argument caps the number of elements. Going over the cap fails the whole parse
// instead of shortening the list: three elements against a cap of 2 give nothing.
TEST(PTPArrays, U32ArraysAreWholeOrNothingAndCapped) {
    EXPECT_EQ(PTP::parseU32Array(Bytes().u32s({1, 2, 0xFFFFFFFF}), 10), (QList<quint32>{1, 2, 0xFFFFFFFF}));
    EXPECT_EQ(PTP::parseU32Array(Bytes().u32s({}), 10), QList<quint32>{});
    EXPECT_EQ(PTP::parseU32Array(Bytes().u32s({1, 2, 3}), 2), std::nullopt);
    // Three elements take 4 + 12 = 16 bytes. With one byte gone the two complete elements are not
    // returned either.
    EXPECT_EQ(PTP::parseU32Array(Bytes().u32s({1, 2, 3}).bytes().chopped(1), 10), std::nullopt);
    // A hostile count with no elements behind it is refused without reserving room for it.
    EXPECT_EQ(PTP::parseU32Array(Bytes().u32(0xFFFFFFFF), 0xFFFFFFFF), std::nullopt);
    // Still wrapped in its data container.
    EXPECT_EQ(PTP::parseU32Array(container(2, 0x1004, 1, Bytes().u32s({0x00010001})), 10),
              QList<quint32>{0x00010001});
    // An empty buffer lacks even the count, so it is a failure, whereas a count of zero above is a
    // valid empty list.
    EXPECT_EQ(PTP::parseU32Array({}, 10), std::nullopt);
}

// --- DeviceInfo ------------------------------------------------------------------------------------

TEST(PTPDeviceInfo, ParsesTheDatasetPlainOrWrapped) {
    // The expected values are taken from the same default fields that deviceInfo() encodes. The
    // numbers written out below have to match what the fixture puts into the dataset.
    const DeviceInfoFields fields;
    PTP::DeviceInfo expected;
    expected.standardVersion = 100;
    expected.vendorExtensionID = 6;
    expected.vendorExtensionDesc = fields.vendorExtensionDesc;
    // Operations are compared as a set, so their order in the dataset doesn't matter.
    expected.operations = QSet<quint16>(fields.operations.begin(), fields.operations.end());
    expected.events = {0x4002, 0x400D};
    expected.manufacturer = fields.manufacturer;
    expected.model = fields.model;
    expected.deviceVersion = fields.deviceVersion;
    expected.serialNumber = fields.serialNumber;

    EXPECT_EQ(PTP::parseDeviceInfo(deviceInfo()), expected);
    EXPECT_EQ(PTP::parseDeviceInfo(container(2, 0x1001, 1, deviceInfo())), expected);
    EXPECT_FALSE(expected.canInitiateCapture());
    DeviceInfoFields capture;
    // Adding operation 0x100E to the list is the only difference from the default body, and it is
    // what turns canInitiateCapture() on.
    capture.operations.append(0x100E);
    EXPECT_TRUE(PTP::parseDeviceInfo(deviceInfo(capture))->canInitiateCapture());
}

// The dataset is cut at each length from 0 to its full size. Up to the end of the device version a
// cut fails the parse; after that only the serial number is missing, which is tolerated.
TEST(PTPDeviceInfo, EveryTruncationBeforeTheSerialNumberFails) {
    qsizetype versionEnd = 0;
    // The fixture reports through versionEnd the offset just behind the device version, where the
    // outcome changes.
    const QByteArray full = deviceInfo({}, &versionEnd);
    for (qsizetype length = 0; length <= full.size(); ++length) {
        const auto info = PTP::parseDeviceInfo(full.left(length));
        if (length < versionEnd) {
            EXPECT_FALSE(info) << "cut at " << length;
        } else {
            ASSERT_TRUE(info) << "cut at " << length;
            // A partly received serial number is reported as empty, never as a shortened value
            // such as "0001". Only the uncut dataset yields it.
            EXPECT_EQ(info->serialNumber, length == full.size() ? QStringLiteral("000123") : QString())
                << "cut at " << length;
            EXPECT_EQ(info->deviceVersion, QStringLiteral("1.02"));
        }
    }
}

TEST(PTPDeviceInfo, HostileArraysAreRefused) {
    DeviceInfoFields many;
    // 4096 operations is the largest list accepted; the one appended below makes 4097 and fails
    // the whole dataset.
    many.operations = QList<quint16>(4096, 0x1001);
    EXPECT_TRUE(PTP::parseDeviceInfo(deviceInfo(many)));
    many.operations.append(0x1002);
    EXPECT_FALSE(PTP::parseDeviceInfo(deviceInfo(many)));

    // A count near 2^32 in the third array (device properties) with nothing behind it.
    Bytes hostile;
    // The fields are written in dataset order: version, vendor extension id, version and
    // description, functional mode, then one operation and no events. The parser therefore reaches
    // the oversized count only after reading valid arrays.
    hostile.u16(100).u32(6).u16(100).str({}).u16(0).u16s({0x1001}).u16s({}).u32(0xFFFFFFF0);
    EXPECT_FALSE(PTP::parseDeviceInfo(hostile));
    // Empty strings are present strings.
    DeviceInfoFields blank;
    blank.manufacturer.clear();
    blank.model.clear();
    blank.deviceVersion.clear();
    blank.serialNumber.clear();
    const auto info = PTP::parseDeviceInfo(deviceInfo(blank));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->model.isEmpty());
}

// --- ObjectInfo ------------------------------------------------------------------------------------

TEST(PTPObjectInfo, ReadsStorageFormatSizeAndName) {
    const auto info =
        PTP::parseObjectInfo(objectInfo(0x00010001, 0x3801, 5'000'000, QStringLiteral("DSC_0042.JPG")));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(info, (PTP::ObjectInfo{0x00010001, 0x3801, 5'000'000, QStringLiteral("DSC_0042.JPG")}));
    const auto wrapped =
        PTP::parseObjectInfo(container(2, 0x1008, 5, objectInfo(2, 0x3000, 7, QStringLiteral("A.NEF"))));
    EXPECT_EQ(wrapped, (PTP::ObjectInfo{2, 0x3000, 7, QStringLiteral("A.NEF")}));
}

// An expected name of nullopt means the parse must fail, while an empty QString means it succeeds
// with an empty name. The fixed fields take 52 bytes, so cutting at 52 leaves no count byte, and
// adding one zero byte makes a valid empty name. "X.JPG" needs the count byte plus six units with
// its NUL, hence 53 + 12; the fields behind it may be missing.
TEST(PTPObjectInfo, TruncatedOrNamelessDatasets) {
    const QByteArray full = objectInfo(1, 0x3801, 10, QStringLiteral("X.JPG"));
    const struct {
        const char* what;
        QByteArray in;
        std::optional<QString> name;
    } cases[] = {
        {"ends inside the sequence number", full.left(51), std::nullopt},
        {"ends before the name", full.left(52), std::nullopt},
        {"empty name", full.left(52) + QByteArray(1, 0), QString()},
        {"name cut short", full.left(56), std::nullopt},
        {"name and nothing after", full.left(53 + 12), QStringLiteral("X.JPG")},
        {"empty buffer", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto info = PTP::parseObjectInfo(c.in);
        EXPECT_EQ(info.has_value(), c.name.has_value()) << c.what;
        if (info && c.name) {
            EXPECT_EQ(info->name, *c.name) << c.what;
        }
    }
}

// --- JPEG in a payload -------------------------------------------------------------------------------

TEST(PTPExtractJPEG, FromTheFirstStartToTheLastEnd) {
    // An end marker also sits in the middle of the picture. Stopping at the first one would return
    // 10 of the 14 bytes, so the search has to run to the last.
    const QByteArray picture = hex("ffd8ffe0 0010 4a46 ffd9 0102 ffd9");
    // An end marker counts only behind the start. The shortest input accepted is five bytes: the
    // same four marker bytes are refused on their own but found once another byte follows.
    const struct {
        const char* what;
        QByteArray in;
        std::optional<QByteArray> out;
    } cases[] = {
        {"both ends dropped", hex("aabb") + picture + hex("ccdd"), picture},
        {"no end marker", hex("aabb ffd8ffe0 0102 0304"), std::nullopt},
        {"end marker only before the start", hex("ffd9 0000 ffd8ff00"), std::nullopt},
        {"four bytes", hex("ffd8ffd9"), std::nullopt},
        {"five bytes", hex("ffd8ffd9 00"), hex("ffd8ffd9")},
        {"no start", hex("0001020304ffd9"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTP::extractJPEG(c.in), c.out) << c.what;
    }
}

// The code is padded with zeros to four digits, so 0x1 reads 0x0001.
TEST(PTPCodes, ReasonsUseFourLowerCaseDigits) {
    EXPECT_EQ(PTP::codeText(0x2019), QStringLiteral("PTP 0x2019"));
    EXPECT_EQ(PTP::codeText(0xA00F), QStringLiteral("PTP 0xa00f"));
    EXPECT_EQ(PTP::codeText(0x1), QStringLiteral("PTP 0x0001"));
}

} // namespace
