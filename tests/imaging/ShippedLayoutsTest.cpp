#include "imaging/Collage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateStore.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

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
