#pragma once

// What the companion window's tests share: a link client that talks to no network (its values are
// published through its test seam, its admin requests answered by the test), screens shown at a size,
// and the picture of a screen saved where LUMABO_SHOTS_DIR says.

#include "Platform/UserDefaults.h"
#include "admin/AdminLook.h"
#include "companion/LinkClient.h"
#include "link/LinkPairingVault.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace CompanionTest {

using Snapwell::LinkClient;
using Phase = LinkClient::Phase;

inline constexpr int kHangBoundMs = 60000;

struct ClientFixture {
    ClientFixture() {
        defaults = Platform::UserDefaults::at(dir.path(), QStringLiteral("Lumabo"));
        vault = std::make_shared<Snapwell::MemoryPairingVault>();
        client = std::make_unique<LinkClient>(Omberly::LinkRole::console, QStringLiteral("Studio Mac"),
                                              defaults, vault);
        LinkClient::TestAccess::answerAdmin(*client, [this](const Omberly::AdminRequest& request) {
            sent.append(request);
            return answer ? answer(request) : Omberly::AdminResponse(Omberly::AdminResponseCases::Done{});
        });
    }

    void publish(const Phase& phase, bool unlocked = false) {
        published.phase = phase;
        published.adminUnlocked = unlocked;
        LinkClient::TestAccess::publish(*client, published);
    }

    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<Snapwell::MemoryPairingVault> vault;
    std::unique_ptr<LinkClient> client;
    LinkClient::TestAccess::Published published;
    std::function<Omberly::AdminResponse(const Omberly::AdminRequest&)> answer;
    QList<Omberly::AdminRequest> sent;
};

// The first visible button of `root` with this text.
inline QAbstractButton* buttonTitled(const QWidget& root, const QString& text) {
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisibleTo(&root)) {
            return button;
        }
    }
    return nullptr;
}

// Whether a visible label of `root` shows exactly this text.
inline bool showsText(const QWidget& root, const QString& text) {
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(&root)) {
            return true;
        }
    }
    return false;
}

// A companion screen as the window shows it: in the admin look, at `size`. The screen belongs to the
// test: the host gives it back when it goes.
class Host {
public:
    Host(QWidget* screen, const QSize& size) : m_widget(std::make_unique<QWidget>()), m_screen(screen) {
        Snapwell::AdminLook::apply(m_widget.get());
        screen->setParent(m_widget.get());
        m_widget->resize(size);
        screen->setGeometry(QRect(QPoint(0, 0), size));
        Snapwell::AdminLook::adoptFonts(m_widget.get());
        m_widget->show();
    }
    ~Host() {
        if (m_screen) {
            m_screen->hide();
            m_screen->setParent(nullptr);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    QWidget& widget() const { return *m_widget; }
    // The window as drawn once the layouts asked for so far are done.
    QImage grab() const {
        QTest::qWait(30);
        return m_widget->grab().toImage();
    }

private:
    std::unique_ptr<QWidget> m_widget;
    QPointer<QWidget> m_screen;
};

inline std::unique_ptr<Host> hostAt(QWidget* screen, const QSize& size) {
    return std::make_unique<Host>(screen, size);
}

inline void saveShot(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_SHOTS_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

} // namespace CompanionTest
