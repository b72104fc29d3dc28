#pragma once

#include "Omberly/Event.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace Snapwell {

// The square tile that stands for an event: its logo on white when the logo decodes, otherwise its
// initials in white on its accent colour. Logo bytes come from outside and are decoded off the GUI
// thread; until then, and when they are no picture, the tile shows the initials on the accent.
class EventAdminBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 46;

    EventAdminBadge(const Omberly::Event& event, const std::optional<QByteArray>& logo,
                    QWidget* parent = nullptr);
    // The same with the logo read from its file (none: no logo), bounded and off the GUI thread.
    static EventAdminBadge* fromFile(const Omberly::Event& event, const std::optional<QString>& logoFile,
                                     QWidget* parent = nullptr);

    // The first characters of the name's first two words (runs of letters and digits), upper-cased.
    static QString initials(const QString& name);

    const QString& shownInitials() const { return m_initials; }
    bool showsLogo() const { return m_logo.has_value(); }
    // The tile's colour as drawn now.
    QColor fill() const;
    // The logo's decoding has ended (or there was none to decode).
    bool settled() const { return m_settled; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void decode(std::function<std::optional<QImage>()> work);

    QString m_initials;
    QColor m_accent;
    std::optional<QImage> m_logo;
    bool m_settled = true;
};

} // namespace Snapwell
