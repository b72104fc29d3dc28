/*
 * Checks what the two ends of a link must agree on: constants, role names, the discovery record
 * and the sentence for differing versions. One end announces its roles and version through
 * txtRecord, and the other passes the roles entry to acceptsRole to decide whether the booth suits
 * it. The values are spelled out here, so a changed constant fails a test.
 */
#include "Omberly/LinkService.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Omberly;
using namespace Qt::Literals::StringLiterals;

TEST(LinkService, ConstantsBothEndsAgreeOn) {
    EXPECT_EQ(LinkService::bonjourType, u"_snapwell._tcp"_s);
    EXPECT_EQ(LinkService::defaultPort, 8765);
    EXPECT_EQ(LinkService::protocolVersion, 9);
    EXPECT_EQ(LinkService::layoutArtMaxPixel, 1600);
    EXPECT_EQ(LinkService::maxLayoutAreas, 30);
    EXPECT_EQ(LinkService::txtRoles, u"roles"_s);
    EXPECT_EQ(LinkService::txtVersion, u"v"_s);
}

TEST(LinkService, VersionMismatchSentence) {
    // The 8 passed in is reported as this device's version. The booth's 9 is not an argument; it
    // equals protocolVersion.
    EXPECT_EQ(LinkService::versionMismatch(u"Studio"_s, 8),
              u"\u201cStudio\u201d runs a different version of Lumabo (link 9; this device has 8). "
              u"Update Lumabo on both devices to the latest version, then try again."_s);
}

TEST(LinkService, RolesAreTheirExactRawValues) {
    // The order matters too: display comes first, as it does in the roles entry of the record.
    EXPECT_EQ(allCases<LinkRole>(), (std::vector<LinkRole>{LinkRole::display, LinkRole::console}));
    EXPECT_EQ(fromRaw<LinkRole>(u"console"), LinkRole::console);
    EXPECT_FALSE(fromRaw<LinkRole>(u"Console"));
    EXPECT_FALSE(fromRaw<LinkRole>(u"display "));
    EXPECT_EQ(BoothJSON::compactEncoder().encode(LinkRole::display), QByteArray("\"display\""));
    EXPECT_THROW(BoothJSON::decoder().decode<LinkRole>("\"DISPLAY\""), DecodingError);
}

TEST(LinkService, TxtRecordListsRolesDisplayFirst) {
    using Record = QList<std::pair<QString, QString>>;
    // The roles are given console first and still come out display first, so the record does not
    // depend on the caller's order.
    EXPECT_EQ(LinkService::txtRecord({LinkRole::console, LinkRole::display}),
              (Record{{u"roles"_s, u"display,console"_s}, {u"v"_s, u"9"_s}}));
    EXPECT_EQ(LinkService::txtRecord({LinkRole::console}),
              (Record{{u"roles"_s, u"console"_s}, {u"v"_s, u"9"_s}}));
    // With no roles the entry stays, with empty text. Leaving it out would mean something else,
    // because acceptsRole takes a missing entry as display.
    EXPECT_EQ(LinkService::txtRecord({}), (Record{{u"roles"_s, QString()}, {u"v"_s, u"9"_s}}));
}

TEST(LinkService, BrowsingClientsKeepBoothsThatTakeTheirRole) {
    // Each text is split at the commas, and a piece must equal the role name once spaces and tabs
    // are trimmed. A missing entry and an empty one differ: the first accepts display, the second
    // accepts nothing.
    const struct {
        std::optional<QString> roles;
        bool display;
        bool console;
    } cases[] = {
        {u"display,console"_s, true, true},
        {u"console"_s, false, true},              // a console-only booth is not listed by guest screens
        {u" display ,\tconsole\t"_s, true, true}, // spaces and tabs around pieces are trimmed
        {u"Display"_s, false, false},             // case matters
        {u"display\n"_s, false, false},           // only spaces and tabs are trimmed
        {u""_s, false, false},                    // no piece: no role
        {u" , "_s, false, false},
        {std::nullopt, true, false}, // no entry: the guest screen only
    };
    for (const auto& c : cases) {
        const std::string label = c.roles ? c.roles->toStdString() : "<none>";
        EXPECT_EQ(LinkService::acceptsRole(c.roles, LinkRole::display), c.display) << label;
        EXPECT_EQ(LinkService::acceptsRole(c.roles, LinkRole::console), c.console) << label;
    }
}
