#include "booth/admin/EventAdmin.h"

#include "Omberly/LinkService.h"
#include "Omberly/Slug.h"
#include "booth/admin/AdminEngineAccess.h"
#include "booth/engine/AppState.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateStore.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFileInfo>
#include <QImageWriter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::LayoutSummary;
using Omberly::LinkService;
using Omberly::SlotRect;
using A = AdminResponse;

namespace {

const QString kLayoutGone = u"That layout no longer exists."_s;
const QString kGuestOnScreen =
    u"A guest is using the booth. Save again when it's back on the welcome screen."_s;
const QString kLayoutNotSaved = u"Couldn't save the layout."_s;
// Saved on the booth while the console's save was being prepared: writing now would undo that save.
const QString kLayoutChangedMeanwhile =
    u"The layout was changed on the booth meanwhile. Open it again and redo your changes."_s;

QString layoutID(const TemplateFile& file) {
    return QFileInfo(file.url).completeBaseName();
}

// The art a console shows for a layout, at most 1600 pixels a side, as PNG; nothing when the layout
// has no art or it cannot be encoded. Only reads: runs on any thread.
std::optional<QByteArray> artPNG(const TemplateStore& store, const Template& layout) {
    const std::optional<QImage> art = store.designArt(layout);
    if (!art) {
        return std::nullopt;
    }
    const QImage scaled = ImageIOUtil::thumbnail(*art, LinkService::layoutArtMaxPixel).value_or(*art);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "png");
    if (!writer.write(scaled)) {
        return std::nullopt;
    }
    return bytes;
}

QList<LayoutSummary> summaries(const QList<TemplateFile>& files) {
    QList<LayoutSummary> summaries;
    for (const TemplateFile& file : files) {
        summaries.append(LayoutSummary(layoutID(file), file.layout));
    }
    return summaries;
}

Template withAreas(Template layout, const QList<SlotRect>& areas) {
    layout.photos.clear();
    for (const SlotRect& area : areas) {
        layout.photos.append(Template::Slot(area));
    }
    return layout;
}

} // namespace

QList<LayoutSummary> EventAdmin::layouts() {
    return layouts(state);
}

QList<LayoutSummary> EventAdmin::layouts(AppState& engine) {
    return summaries(AdminEngineAccess::layouts(engine).list());
}

QFuture<QList<LayoutSummary>> EventAdmin::layoutsLater(QThreadPool& pool) {
    // A copy of the library works on the same folder and outlives the booth if it must.
    const TemplateStore library = AdminEngineAccess::layouts(state);
    return QtConcurrent::run(&pool, [library] { return summaries(library.list()); });
}

std::optional<TemplateFile> EventAdmin::layoutFile(AppState& engine, const QString& id) {
    if (!Omberly::Slug::isSafeComponent(id)) {
        return std::nullopt;
    }
    for (const TemplateFile& file : AdminEngineAccess::layouts(engine).list()) {
        if (layoutID(file) == id) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<AdminResponse> EventAdmin::areasRefusal(AppState& engine, const QList<SlotRect>& areas) {
    if (areas.isEmpty() || areas.size() > LinkService::maxLayoutAreas) {
        return A::failed(u"A layout needs between 1 and "_s + QString::number(LinkService::maxLayoutAreas) +
                         u" photo areas."_s);
    }
    if (AdminEngineAccess::guestSessionOnScreen(engine)) {
        return A::failed(kGuestOnScreen);
    }
    return std::nullopt;
}

AdminResponse EventAdmin::layoutArt(AppState& engine, const QString& id) {
    const std::optional<TemplateFile> file = layoutFile(engine, id);
    if (!file) {
        return A::failed(kLayoutGone);
    }
    return A::LayoutArt{id, artPNG(AdminEngineAccess::layouts(engine), file->layout)};
}

AdminResponse EventAdmin::saveAreas(const QString& id, const QList<SlotRect>& areas) {
    const std::optional<TemplateFile> file = layoutFile(state, id);
    if (!file) {
        return A::failed(kLayoutGone);
    }
    if (std::optional<AdminResponse> refused = areasRefusal(state, areas)) {
        return *refused;
    }
    TemplateStore& store = AdminEngineAccess::layouts(state);
    const TemplateStore::PendingLayout pending =
        store.prepareLayout(withAreas(file->layout, areas), file->url);
    if (!store.commit(pending)) {
        return A::failed(kLayoutNotSaved);
    }
    AdminEngineAccess::reloadTemplates(state);
    return A::Layouts{layouts()};
}

QCoro::Task<std::optional<AdminResponse>> EventAdmin::handleInBackground(AdminRequest request) {
    // Only locals from here on: this object may be gone by the time the work is done.
    const QPointer<AppState> engine(&state);

    if (const auto* art = request.as<AdminRequest::LayoutArt>()) {
        const QString id = art->id;
        const std::optional<TemplateFile> file = layoutFile(*engine, id);
        if (!file) {
            co_return A::failed(kLayoutGone);
        }
        // The library only reads here, so a copy of it can work on another thread.
        const TemplateStore library = AdminEngineAccess::layouts(*engine);
        const Template layout = file->layout;
        QFuture<std::optional<QByteArray>> making =
            QtConcurrent::run([library, layout] { return artPNG(library, layout); });
        std::optional<QByteArray> png = co_await making;
        co_return A::LayoutArt{id, std::move(png)};
    }

    if (const auto* save = request.as<AdminRequest::SaveLayoutAreas>()) {
        const QString id = save->id;
        const QList<SlotRect> areas = save->areas;
        const std::optional<TemplateFile> before = layoutFile(*engine, id);
        if (!before) {
            co_return A::failed(kLayoutGone);
        }
        if (std::optional<AdminResponse> refused = areasRefusal(*engine, areas)) {
            co_return refused;
        }
        const TemplateStore library = AdminEngineAccess::layouts(*engine);
        const Template changed = withAreas(before->layout, areas);
        const QString url = before->url;
        QFuture<TemplateStore::PendingLayout> preparing =
            QtConcurrent::run([library, changed, url] { return library.prepareLayout(changed, url); });
        const TemplateStore::PendingLayout pending = co_await preparing;

        if (!engine) {
            co_return A::failed(kLayoutNotSaved);
        }
        // The guest screen may have moved on, and the layout may have been saved on the booth, while
        // the save was prepared; either way nothing is written.
        if (std::optional<AdminResponse> refused = areasRefusal(*engine, areas)) {
            co_return refused;
        }
        if (layoutFile(*engine, id) != before) {
            co_return A::failed(kLayoutChangedMeanwhile);
        }
        if (!AdminEngineAccess::layouts(*engine).commit(pending)) {
            co_return A::failed(kLayoutNotSaved);
        }
        AdminEngineAccess::reloadTemplates(*engine);
        co_return A::Layouts{layouts(*engine)};
    }

    co_return std::nullopt;
}

} // namespace Snapwell
