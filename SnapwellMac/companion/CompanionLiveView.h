#pragma once

#include "Omberly/AdminResponse.h"
#include "Omberly/BoothState.h"

#include <QCoroTask>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Snapwell {

class GuestModel;
class GuestRootView;
class NoticeLine;
class PreparedImage;

// One picture of the live view on black, with rounded corners and a hairline; a title and detail in
// its middle while there is no picture.
class MirrorPicture : public QWidget {
    Q_OBJECT
public:
    enum class Fit {
        fill,  // a camera frame covers the area
        inset, // a result fits inside the area with a margin
    };
    MirrorPicture(Fit fit, const QString& placeholderTitle, const QString& placeholderDetail,
                  QWidget* parent = nullptr);

    void setPicture(const QImage& picture, bool mirrored = false);
    bool showsPicture() const { return !m_source.isNull(); }
    QWidget* placeholder() const { return m_placeholder; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void prepare();
    QRect pictureArea() const;

    Fit m_fit;
    QImage m_source;
    bool m_mirrored = false;
    PreparedImage* m_prepared;
    QWidget* m_placeholder;
};

// The console's Live section: four tiles on what the booth's guest screen is doing, the guest screen
// itself, the booth's live camera and last result, and ending the guest's session (once admin is
// unlocked; before, the way to unlock it). Everything shown is the mirrored guest model's; the view
// changes nothing but through `operate` and `unlock`.
class CompanionLiveView : public QScrollArea {
    Q_OBJECT
public:
    using Operate = std::function<QCoro::Task<Omberly::AdminResponse>()>;

    // The guest screen in words, and its symbol.
    static QString screenLabel(const Omberly::BoothState& state);
    static QString screenSymbol(Omberly::BoothScreen screen);
    // What the current guest is at.
    static QString sessionLabel(const Omberly::BoothState& state);
    // The printer's situation.
    static QString printingLabel(const Omberly::BoothState& state);

    // The guest screen the mirror is laid out as: a Linux booth's, 16:9 (the link does not tell the
    // booth's own size).
    static QSize mirroredScreen();
    // Where the mirror sits in a frame of `frame`'s size: the largest area of the mirrored screen's
    // shape inside the frame's hairline, centred.
    static QRect mirrorArea(const QSize& frame);
    // The height of the guest screen's frame in a live view whose content is `width` wide, with `room`
    // below the frame's top in the view: the mirror as wide as the content, unless that would leave
    // part of it out of view (or make it larger than a booth's screen is ever worth watching).
    static int guestFrameHeight(int width, int room);

    CompanionLiveView(GuestModel& model, bool canOperate, Operate operate, std::function<void()> unlock,
                      QWidget* parent = nullptr);

    // Asks whether to end the session (the confirmation "End this guest's session?").
    void askToStartOver();
    // The confirmation's "Start over": ends the session; finishes when the answer is in.
    QCoro::Task<> startOver();

    const std::optional<QString>& problem() const { return m_problem; }
    QPushButton* sessionButton() const { return m_button; }
    QLabel* sessionExplanation() const { return m_explanation; }
    QMessageBox* confirmation() const { return m_confirm; }
    NoticeLine* problemLine() const { return m_problemLine; }
    // The values of the four tiles, in order.
    QStringList tileValues() const;
    MirrorPicture* cameraPanel() const { return m_camera; }
    MirrorPicture* resultPanel() const { return m_result; }
    GuestRootView* guestScreen() const { return m_guest; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> operateOn(QPointer<CompanionLiveView> view,
                                   QCoro::Task<Omberly::AdminResponse> answer);
    void refresh();
    // Soon, once: after the layouts asked for so far.
    void fitGuestFrameLater();
    void fitGuestFrame();
    void setProblem(std::optional<QString> problem);

    GuestModel& m_model;
    bool m_canOperate;
    Operate m_operate;
    std::function<void()> m_unlock;
    std::optional<QString> m_problem;
    QList<QLabel*> m_tileValues;
    QLabel* m_screenIcon = nullptr;
    GuestRootView* m_guest = nullptr;
    QWidget* m_guestFrame = nullptr;
    bool m_fitQueued = false;
    MirrorPicture* m_camera = nullptr;
    MirrorPicture* m_result = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_button = nullptr;
    NoticeLine* m_problemLine = nullptr;
    QPointer<QMessageBox> m_confirm;
};

} // namespace Snapwell
