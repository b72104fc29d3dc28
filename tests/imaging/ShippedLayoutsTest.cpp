#include "ShippedLayoutMaker.h"

#include "Omberly/BoothJSON.h"
#include "imaging/Collage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateStore.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace Snapwell;

namespace {

// Distinct, saturated colours so each slot's shot can be told apart after JPEG compression.
const QColor kShotColours[] = {QColor(220, 30, 30), QColor(30, 180, 40), QColor(30, 60, 220),
                               QColor(230, 200, 20)};

bool near(QColor a, QColor b) {
    constexpr int kTolerance = 40; // JPEG at quality 0.9, twice
    return std::abs(a.red() - b.red()) < kTolerance && std::abs(a.green() - b.green()) < kTolerance &&
           std::abs(a.blue() - b.blue()) < kTolerance;
}

} // namespace

// A session's shots compose into every layout the booth ships with.
TEST(ShippedLayouts, EverySessionComposesIntoEveryShippedLayout) {
    QTemporaryDir dir;
    TemplateStore store(dir.filePath(QStringLiteral("templates")));
    const QList<TemplateFile> layouts = store.list();
    ASSERT_GE(layouts.size(), 4);

    for (const TemplateFile& file : layouts) {
        SCOPED_TRACE(file.layout.name.toStdString());
        const Omberly::Template& layout = file.layout;
        ASSERT_FALSE(layout.photos.isEmpty());
        ASSERT_LE(layout.photos.size(), std::size(kShotColours));

        const QString work = dir.filePath(QFileInfo(file.url).baseName());
        QDir().mkpath(work);
        QStringList shots;
        for (qsizetype i = 0; i < layout.photos.size(); ++i) {
            // Camera-shaped shots (3:2), cropped by the collage to each slot.
            QImage shot(1500, 1000, QImage::Format_ARGB32_Premultiplied);
            shot.fill(kShotColours[i]);
            const QString path = work + QStringLiteral("/capture-%1.jpg").arg(i);
            ASSERT_TRUE(ImageIOUtil::writeJPEG(shot, path, 0.9));
            shots << path;
        }
        const QString output = work + QStringLiteral("/collage.jpg");
        const auto page = Collage::compose(layout, shots, output, std::nullopt);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->size(), QSize(int(layout.page.width), int(layout.page.height)));

        QImage written(output);
        ASSERT_FALSE(written.isNull());
        for (qsizetype i = 0; i < layout.photos.size(); ++i) {
            const auto& slot = layout.photos[i];
            const QPoint centre(int(slot.x + slot.width / 2), int(slot.y + slot.height / 2));
            EXPECT_TRUE(near(written.pixelColor(centre), kShotColours[i])) << "slot " << i;
        }

        const bool duplicated = layout.duplicateHorizontal || layout.duplicateVertical;
        const QString printCopy = work + QStringLiteral("/collage_print.jpg");
        EXPECT_EQ(QFileInfo::exists(printCopy), duplicated);
        if (duplicated) {
            const QImage sheet(printCopy);
            EXPECT_EQ(sheet.width(), layout.page.width * (layout.duplicateHorizontal ? 2 : 1));
            EXPECT_EQ(sheet.height(), layout.page.height * (layout.duplicateVertical ? 2 : 1));
        }
    }
}

namespace {

// The shipped layouts as a first start copies them into an empty layout folder.
struct Seeded {
    QTemporaryDir dir;
    QList<TemplateFile> layouts;

    Seeded() { layouts = TemplateStore(dir.filePath(QStringLiteral("templates"))).list(); }
};

struct Margins {
    qint64 left, right, top, bottom;
};

Margins marginsAround(const Omberly::Template& layout) {
    qint64 left = layout.page.width, top = layout.page.height, right = 0, bottom = 0;
    for (const auto& slot : layout.photos) {
        left = std::min(left, slot.x);
        top = std::min(top, slot.y);
        right = std::max(right, slot.x + slot.width);
        bottom = std::max(bottom, slot.y + slot.height);
    }
    return {left, layout.page.width - right, top, layout.page.height - bottom};
}

} // namespace

// Every layout file the booth ships reads as a layout; one that didn't would silently not be offered.
TEST(ShippedLayouts, EveryShippedFileIsALayout) {
    const QStringList files =
        QDir(TemplateStore::bundledSeedDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    Seeded seeded;
    QStringList read;
    for (const TemplateFile& file : seeded.layouts) {
        read << file.id();
    }
    EXPECT_EQ(read, files);
}

// A print looks finished: the photos lie inside the page with even side margins, and below them at
// most a small band, not an empty stretch of paper.
TEST(ShippedLayouts, PhotosSitInsideThePageWithEvenMargins) {
    constexpr qint64 kTolerance = 2;      // pixels: odd leftovers split unevenly
    constexpr double kLargestBand = 0.12; // of the page height
    Seeded seeded;
    ASSERT_FALSE(seeded.layouts.isEmpty());
    for (const TemplateFile& file : seeded.layouts) {
        const Omberly::Template& layout = file.layout;
        SCOPED_TRACE(layout.name.toStdString());
        ASSERT_FALSE(layout.photos.isEmpty());
        const QRect page(0, 0, int(layout.page.width), int(layout.page.height));
        QList<QRect> placed;
        for (const auto& slot : layout.photos) {
            const QRect rect(int(slot.x), int(slot.y), int(slot.width), int(slot.height));
            EXPECT_FALSE(rect.isEmpty());
            EXPECT_TRUE(page.contains(rect)) << slot.x << ", " << slot.y;
            for (const QRect& other : placed) {
                EXPECT_FALSE(rect.intersects(other)) << slot.x << ", " << slot.y;
            }
            placed << rect;
            // The camera cuts every shot to the first photo's proportions.
            EXPECT_NEAR(double(slot.width) / double(slot.height), layout.aspectRatio(), 0.01);
        }

        const Margins margins = marginsAround(layout);
        EXPECT_GT(margins.left, 0);
        EXPECT_GT(margins.top, 0);
        EXPECT_NEAR(margins.left, margins.right, kTolerance);
        const bool balanced = std::abs(margins.top - margins.bottom) <= kTolerance;
        const qint64 band = std::max(margins.top, margins.bottom);
        EXPECT_TRUE(balanced || band < kLargestBand * double(layout.page.height))
            << "top " << margins.top << ", bottom " << margins.bottom;
    }
}

// Seeding copies the JSON files alone, so art travels inline; it covers the page and never a photo.
TEST(ShippedLayouts, ArtIsInlineAndLeavesThePhotosClear) {
    Seeded seeded;
    for (const TemplateFile& file : seeded.layouts) {
        const Omberly::Template& layout = file.layout;
        SCOPED_TRACE(layout.name.toStdString());
        const auto decoded = [&](const std::optional<QString>& reference) -> std::optional<QImage> {
            if (!reference) {
                return std::nullopt;
            }
            EXPECT_TRUE(reference->startsWith(QStringLiteral("data:image/png;base64,")));
            const std::optional<QImage> art = ImageIOUtil::decodeArt(*reference);
            EXPECT_TRUE(art.has_value());
            // Drawn stretched over the page: any other size would distort it.
            if (art) {
                EXPECT_EQ(art->size(), QSize(int(layout.page.width), int(layout.page.height)));
            }
            return art;
        };
        decoded(layout.background);
        const std::optional<QImage> foreground = decoded(layout.foreground);
        if (!foreground || foreground->size() != QSize(int(layout.page.width), int(layout.page.height))) {
            continue;
        }
        const QImage pixels = foreground->convertToFormat(QImage::Format_ARGB32);
        for (const auto& slot : layout.photos) {
            int covered = 0;
            for (qint64 y = slot.y; y < slot.y + slot.height; ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(int(y)));
                for (qint64 x = slot.x; x < slot.x + slot.width; ++x) {
                    covered += qAlpha(line[x]) != 0 ? 1 : 0;
                }
            }
            EXPECT_EQ(covered, 0) << "photo at " << slot.x << ", " << slot.y;
        }
    }
}

// The shipped files are what the maker in this folder draws, so they can be made again.
TEST(ShippedLayouts, ShippedFilesComeFromTheMaker) {
    Seeded seeded;
    const QList<ShippedLayoutMaker::Made> made = ShippedLayoutMaker::make();
    ASSERT_EQ(seeded.layouts.size(), made.size());
    for (const ShippedLayoutMaker::Made& expected : made) {
        SCOPED_TRACE(expected.fileName.toStdString());
        const auto shipped =
            std::find_if(seeded.layouts.begin(), seeded.layouts.end(),
                         [&](const TemplateFile& file) { return file.id() == expected.fileName; });
        ASSERT_NE(shipped, seeded.layouts.end());
        // Art is compared by presence (PNG bytes may differ between library versions), the rest as
        // JSON, which shows the difference when there is one.
        const auto text = [](Omberly::Template layout) {
            for (std::optional<QString>* art : {&layout.foreground, &layout.background}) {
                if (*art) {
                    *art = QStringLiteral("art");
                }
            }
            return Omberly::BoothJSON::encoder().encode(layout).toStdString();
        };
        EXPECT_EQ(text(shipped->layout), text(expected.layout));
    }
}

namespace {

// A camera frame (3:2) that reads as a photo: a gradient backdrop in the shot's own hue and a
// figure in the middle, so that crops and placement show at a glance.
QImage sampleFrame(int index) {
    QImage frame(1500, 1000, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    const int hue = (index * 83 + 15) % 360;
    QLinearGradient backdrop(0, 0, 1500, 1000);
    backdrop.setColorAt(0, QColor::fromHsv(hue, 150, 235));
    backdrop.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 120));
    painter.fillRect(frame.rect(), backdrop);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 70));
    painter.drawEllipse(QPointF(750, 430), 130, 150);
    painter.drawRoundedRect(QRectF(560, 600, 380, 500), 150, 150);
    return frame;
}

} // namespace

// Not a check: writes the shipped layouts as the maker draws them, and a print of each composed
// from sample shots, into the folder named by LUMABO_SHIPPED_LAYOUTS_OUT.
TEST(ShippedLayoutsTool, WriteLayoutsAndPreviews) {
    const QString out = qEnvironmentVariable("LUMABO_SHIPPED_LAYOUTS_OUT");
    if (out.isEmpty()) {
        GTEST_SKIP() << "set LUMABO_SHIPPED_LAYOUTS_OUT to a folder to write the shipped layouts";
    }
    ASSERT_TRUE(QDir().mkpath(out));
    QTemporaryDir work;
    for (const ShippedLayoutMaker::Made& made : ShippedLayoutMaker::make()) {
        const Omberly::Template& layout = made.layout;
        QSaveFile json(QDir(out).filePath(made.fileName));
        ASSERT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(Omberly::BoothJSON::encoder().encode(layout) + '\n');
        ASSERT_TRUE(json.commit());

        // As the engine does: each shot cut to the first photo area's proportions.
        QStringList shots;
        for (qsizetype i = 0; i < layout.photos.size(); ++i) {
            const QString path = work.filePath(QStringLiteral("capture-%1.jpg").arg(i));
            ASSERT_TRUE(ImageIOUtil::writeJPEG(
                ImageIOUtil::centerCrop(sampleFrame(int(i)), layout.aspectRatio()), path, 0.9));
            shots << path;
        }
        const QString base = QFileInfo(made.fileName).completeBaseName();
        const QString collage = work.filePath(base + QStringLiteral(".jpg"));
        const auto page = Collage::compose(layout, shots, collage);
        ASSERT_TRUE(page.has_value());
        ASSERT_TRUE(page->save(QDir(out).filePath(base + QStringLiteral(".png"))));
        const QString sheet = work.filePath(base + QStringLiteral("_print.jpg"));
        if (QFileInfo::exists(sheet)) {
            ASSERT_TRUE(QImage(sheet).save(QDir(out).filePath(base + QStringLiteral("-sheet.png"))));
        }
    }
}
