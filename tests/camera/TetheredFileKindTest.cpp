/*
 * Pins down how a tethered camera file is sorted into raw, jpeg, heif or other from its name and
 * an optional type identifier. The first test checks the set of raw extensions on its own; the
 * second runs a table of names and identifiers through the classifier. Together they fix the
 * precedence: a recognised extension decides, and the identifier is consulted only when the
 * extension is missing or unknown.
 */
#include "camera/Tethered.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Snapwell;

TEST(TetheredFileKind, RawExtensionsAreTheTwentyFourLowerCaseOnes) {
    const QSet<QString>& raw = TetheredFileKinds::rawExtensions();
    // The loop below samples just seven entries, so the exact count is what catches an extension
    // added or dropped elsewhere in the set.
    EXPECT_EQ(raw.size(), 24);
    for (const char* extension : {"nef", "cr3", "raf", "dng", "3fr", "x3f", "mos"}) {
        EXPECT_TRUE(raw.contains(QString::fromLatin1(extension))) << extension;
    }
    // QSet lookup is case-sensitive, so a name such as DSC_0001.NEF has to be lower-cased before
    // it is looked up here.
    EXPECT_FALSE(raw.contains(QStringLiteral("NEF")));
    EXPECT_FALSE(raw.contains(QStringLiteral("jpg")));
    EXPECT_FALSE(raw.contains(QStringLiteral("tif")));
}

TEST(TetheredFileKind, ClassifiesByExtensionThenByTypeIdentifier) {
    struct Case {
        const char* name;
        // nullopt means no identifier was supplied, while "" is one that is present but empty; the
        // table expects other for IMG_0001 in both cases.
        std::optional<const char*> uti;
        TetheredFileKind kind;
    };
    // Near misses matter as much as matches: public.jpeg-2000 must stay other, so finding "jpeg"
    // inside an identifier is not enough. unknown.xyz with public.jpeg gives jpeg, because an
    // unrecognised extension does not block the identifier.
    const Case cases[] = {
        {"IMG_0001.JPG", std::nullopt, TetheredFileKind::jpeg},
        {"a.jpeg", std::nullopt, TetheredFileKind::jpeg},
        {"a.Jpe", std::nullopt, TetheredFileKind::jpeg},
        {"DSC_0001.NEF", std::nullopt, TetheredFileKind::raw},
        {"_DSF0001.raf", std::nullopt, TetheredFileKind::raw},
        {"IMG_0001.HIF", std::nullopt, TetheredFileKind::heif},
        {"a.heic", std::nullopt, TetheredFileKind::heif},
        {"notes.txt", std::nullopt, TetheredFileKind::other},
        {"MOVIE.MOV", std::nullopt, TetheredFileKind::other},
        // The extension wins over the identifier.
        {"a.jpg", "com.nikon.raw-image", TetheredFileKind::jpeg},
        {"a.nef", "public.jpeg", TetheredFileKind::raw},
        // Only the text after the last dot counts.
        {"archive.jpg.txt", std::nullopt, TetheredFileKind::other},
        {"trailing.", std::nullopt, TetheredFileKind::other},
        // Without an extension, the identifier decides.
        {"IMG_0001", std::nullopt, TetheredFileKind::other},
        {"IMG_0001", "com.canon.cr3-raw-image", TetheredFileKind::raw},
        {"IMG_0001", "public.heic", TetheredFileKind::heif},
        {"IMG_0001", "public.HEIF", TetheredFileKind::heif},
        {"IMG_0001", "public.jpeg", TetheredFileKind::jpeg},
        {"IMG_0001", "PUBLIC.JPEG", TetheredFileKind::jpeg},
        {"IMG_0001", "public.jpeg-2000", TetheredFileKind::other},
        {"IMG_0001", "com.nikon.nef", TetheredFileKind::raw},
        {"IMG_0001", "com.sony.ARW", TetheredFileKind::raw},
        {"IMG_0001", "com.adobe.dng-file", TetheredFileKind::raw},
        {"IMG_0001", "public.mpeg-4", TetheredFileKind::other},
        {"IMG_0001", "", TetheredFileKind::other},
        {"notes.txt", "public.plain-text", TetheredFileKind::other},
        {"unknown.xyz", "public.jpeg", TetheredFileKind::jpeg},
    };
    for (const Case& c : cases) {
        // The explicit optional type is required, since QString and nullopt share no common type
        // for the conditional operator.
        const std::optional<QString> uti =
            c.uti ? std::optional<QString>(QString::fromLatin1(*c.uti)) : std::nullopt;
        // EXPECT_EQ lets the loop continue after a mismatch, so the message names the row that
        // failed.
        EXPECT_EQ(TetheredFileKinds::from(QString::fromLatin1(c.name), uti), c.kind)
            << c.name << " " << (c.uti ? *c.uti : "(no type)");
    }
}
