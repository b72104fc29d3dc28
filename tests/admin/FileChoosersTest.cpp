// The operator's file choosers, opened from the admin window over the booth window at each screen size:
// their file list, its header, the file name field and the buttons are read by the contrast of their
// text against what lies behind it, as the screen shows them.

#include "AdminTestSupport.h"
#include "admin/AdminHooks.h"
#include "admin/AdminView.h"
#include "admin/EventEditView.h"
#include "admin/EventEditorView.h"
#include "admin/EventPictures.h"
#include "admin/EventsPane.h"
#include "admin/OperatorFileDialog.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <cmath>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The relative luminance and contrast ratio of the web's accessibility guidelines.
double chooserLuminance(const QColor& color) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = chooserLuminance(a);
    const double lb = chooserLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How text in a picture of text stands out: its most common colour is the background, and the pixel
// that differs most from it is the ink (the middle of a stroke takes the text's full colour).
double textContrast(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
    }
    return best;
}

// The columns of a detailed file list after the name (size, kind, date): only text, no icons.
QRect textColumns(const QHeaderView* header, int height) {
    const int left = header->sectionViewportPosition(1);
    const int last = header->count() - 1;
    const int right = header->sectionViewportPosition(last) + header->sectionSize(last);
    return QRect(left, 0, std::min(right, header->viewport()->width()) - left, height);
}

struct ChooserReading {
    bool seen = false;
    double list = 0;
    double header = 0;
    double field = 0;
    double button = 0;
    // A listed name its column cuts short ("con…csv"), if any.
    QString cutName;
    QRect geometry;
};

// Runs `open` (which shows a file chooser modally), reads the chooser once it shows a folder of
// pictures, and cancels it; with LUMABO_OPERATOR_SHOTS set, keeps its picture as `shotName`.
ChooserReading readChooser(const QString& folder, const QString& shotName,
                           const std::function<void()>& open) {
    ChooserReading reading;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer bound;
    bound.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible()) {
                dialog = found;
            }
        }
        if (dialog == nullptr) {
            if (bound.elapsed() > kHangBoundMs) {
                poll.stop();
            }
            return;
        }
        poll.stop();
        dialog->setViewMode(QFileDialog::Detail);
        dialog->setDirectory(folder);
        auto* tree = dialog->findChild<QTreeView*>(u"treeView"_s);
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(u"buttonBox"_s);
        if (tree == nullptr || name == nullptr || buttons == nullptr) {
            dialog->reject();
            return;
        }
        const auto rows = [tree] {
            return tree->model()->rowCount(tree->rootIndex());
        };
        if (!QTest::qWaitFor([&] { return rows() >= 2; }, kHangBoundMs)) {
            dialog->reject();
            return;
        }
        name->setText(u"party.png"_s);
        QTest::qWait(50);
        QHeaderView* header = tree->header();
        const int listHeight =
            tree->visualRect(tree->model()->index(rows() - 1, 0, tree->rootIndex())).bottom();
        reading.list = textContrast(tree->viewport()->grab(textColumns(header, listHeight)).toImage());
        reading.header =
            textContrast(header->viewport()->grab(textColumns(header, header->height())).toImage());
        reading.field = textContrast(name->grab().toImage());
        reading.button = textContrast(buttons->button(QDialogButtonBox::Cancel)->grab().toImage());
        for (int row = 0; row < rows(); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, tree->rootIndex());
            const QString shown = index.data().toString();
            const int needs = tree->fontMetrics().horizontalAdvance(shown) + tree->iconSize().width();
            if (needs > header->sectionSize(0)) {
                reading.cutName = shown;
            }
        }
        reading.geometry = dialog->geometry();
        if (const QString shots = qEnvironmentVariable("LUMABO_OPERATOR_SHOTS"); !shots.isEmpty()) {
            QDir().mkpath(shots);
            dialog->grab().save(QDir(shots).filePath(shotName + u".png"_s));
        }
        reading.seen = true;
        dialog->reject();
    });
    poll.start();
    open();
    poll.stop();
    return reading;
}

void writeChooserFile(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

} // namespace

// A chooser opened inside the dark admin window took its style sheet but not its palette: light text
// on a white list and header.
TEST(FileChoosers, EveryChooserIsReadableAtEachSize) {
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    writeChooserFile(pictures.filePath(u"beach.jpg"_s), 48000);
    writeChooserFile(pictures.filePath(u"party.png"_s), 1200);
    writeChooserFile(pictures.filePath(u"stage.heic"_s), 9000);
    // What the contacts export lists.
    writeChooserFile(pictures.filePath(u"contacts-friday.csv"_s), 700);
    writeChooserFile(pictures.filePath(u"contacts-saturday.csv"_s), 900);

    for (const QSize size : {QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(u"%1x%2"_s.arg(size.width()).arg(size.height()).toStdString());
        AdminFixture f;
        f.engine.addStandardLayouts();
        EngineTest::reloadLayouts(f.state());
        f.state().events().create(u"Summer gala"_s, QDateTime::currentDateTimeUtc().addDays(10));
        auto guest = GuestModel::local(f.state());
        guest->bind(f.state());
        RecordingHooks recorder;
        RootView root(f.state(), f.link, *guest);
        root.setGeometry(QRect(QPoint(0, 0), size));
        root.setAdminSheets(AdminView::sheets(f.state(), f.link, recorder.hooks()));
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        f.state().setPresentingAdmin(true);
        ASSERT_TRUE(waitFor([&] { return root.findChild<AdminView*>() != nullptr; }));
        AdminView* admin = root.findChild<AdminView*>();
        auto* events = qobject_cast<EventsPane*>(admin->pane());
        ASSERT_NE(events, nullptr);
        ASSERT_TRUE(waitFor([&] { return !events->cards().isEmpty() && events->counted(); }));
        events->edit(events->cards().front()->event());
        EventEditorView* editor = events->editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        editor->form()->setTab(EventEditView::Tab::look);

        struct Chooser {
            QString name;
            std::function<void()> open;
        };
        const QList<Chooser> choosers{
            {u"Choose logo"_s,
             [&] {
                 click(editor->form()->logoRow()->chooseButton());
             }},
            {u"Choose backdrop"_s,
             [&] {
                 click(editor->form()->backdropRow()->chooseButton());
             }},
            {u"Import design"_s,
             [&] {
                 editor->form()->cancel();
                 ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));
                 admin->select(AdminView::AdminSection::layouts);
                 auto* layouts = qobject_cast<TemplatesPane*>(admin->pane());
                 ASSERT_NE(layouts, nullptr);
                 ASSERT_TRUE(waitFor([&] { return layouts->isLoaded(); }));
                 click(layouts->importButton());
             }},
            {u"Export contacts"_s,
             [&] {
                 AdminHooks::booth(f.engine.defaults).chooseExportPath(u"contacts.csv"_s);
             }},
        };
        for (const Chooser& chooser : choosers) {
            SCOPED_TRACE(chooser.name.toStdString());
            const QString shotName = u"chooser-%1-%2x%3"_s.arg(chooser.name.section(u' ', 1).toLower())
                                         .arg(size.width())
                                         .arg(size.height());
            const ChooserReading reading = readChooser(pictures.path(), shotName, chooser.open);
            ASSERT_TRUE(reading.seen);
            EXPECT_GE(reading.list, 4.5);
            EXPECT_GE(reading.header, 4.5);
            EXPECT_GE(reading.field, 4.5);
            EXPECT_GE(reading.button, 4.5);
            EXPECT_EQ(reading.cutName, QString()) << "a file's name is cut short";
            // A sheet lies inside the booth window, which is the whole screen. The export has no window of
            // its own to hang from here: nothing is active on the test's screen.
            if (chooser.name != u"Export contacts"_s) {
                EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(reading.geometry))
                    << reading.geometry.x() << ',' << reading.geometry.y() << ' ' << reading.geometry.width()
                    << 'x' << reading.geometry.height();
            }
        }
        f.state().setPresentingAdmin(false);
        EngineTest::spin(5);
    }
}

namespace {

// Opens `path` in `dialog` as the operator does, by its name typed into the file name field. Not
// selectFile: once the shown chooser's field has focus (which comes when its window is activated, later
// on a busy machine), selectFile leaves the field as it is, and Open then has nothing to open.
void openInChooser(QFileDialog* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
    ASSERT_NE(name, nullptr);
    name->setText(path);
    // Open, as the button does.
    static_cast<QDialog*>(dialog)->accept();
}

} // namespace

// The chooser answers with the file the operator opened, and with nothing when they cancel.
TEST(FileChoosers, AChooserGivesTheOpenedFileOrNothing) {
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    writeChooserFile(pictures.filePath(u"beach.jpg"_s), 4800);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "opened" : "cancelled");
        QTimer answer;
        answer.setInterval(20);
        // Answered until it closes: on a busy machine the chooser may not take the first answer yet. Past
        // the hang bound every question is turned down, so that a chooser that never closes fails here.
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (waited.elapsed() > 60'000) {
                for (QWidget* each : QApplication::topLevelWidgets()) {
                    if (auto* question = qobject_cast<QDialog*>(each); question && question->isVisible()) {
                        question->reject();
                    }
                }
                ADD_FAILURE() << "the chooser did not close";
                return;
            }
            for (QWidget* each : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(each); dialog && dialog->isVisible()) {
                    if (open) {
                        openInChooser(dialog, pictures.filePath(u"beach.jpg"_s));
                    } else {
                        dialog->reject();
                    }
                }
            }
        });
        answer.start();
        const std::optional<QString> chosen = OperatorFileDialog::chooseFile(
            &window, u"Choose picture\u2026"_s, pictures.path(), u"Pictures (*.jpg *.png)"_s);
        answer.stop();
        if (open) {
            EXPECT_EQ(chosen, std::optional<QString>(pictures.filePath(u"beach.jpg"_s)));
        } else {
            EXPECT_FALSE(chosen.has_value());
        }
    }
}

namespace {

// The chooser on show, if any.
QFileDialog* shownChooser() {
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(each); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Runs `open`, which shows a chooser modally, and hands the chooser to `answer` once it shows; `answer`
// closes it. False when no chooser showed.
bool answerChooser(const std::function<void()>& open, const std::function<void(QFileDialog*)>& answer) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFileDialog* dialog = shownChooser()) {
            poll.stop();
            seen = true;
            answer(dialog);
        }
    });
    poll.start();
    open();
    poll.stop();
    return seen;
}

} // namespace

// A design comes from the operator's pictures, not from wherever the booth was started; the next one most
// likely from where the last one came from.
TEST(FileChoosers, ImportingADesignOpensInPicturesThenWhereTheLastDesignCameFrom) {
    AdminFixture f;
    // The test program's own home folder, thrown away with it.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(pictures.startsWith(QDir::homePath() + u'/')) << pictures.toStdString();
    const bool made = !QFileInfo::exists(pictures);
    ASSERT_TRUE(QDir().mkpath(pictures));
    const auto removePictures = qScopeGuard([&] {
        if (made) {
            QDir(pictures).removeRecursively();
        }
    });
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString design = elsewhere.filePath(u"garden-frame.png"_s);
    QImage art(300, 200, QImage::Format_ARGB32);
    art.fill(QColor(40, 90, 160));
    ASSERT_TRUE(art.save(design));

    TemplatesPane pane(f.state());
    pane.resize(1100, 760);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isLoaded(); }));
    QString openedIn;
    ASSERT_TRUE(answerChooser([&] { click(pane.importButton()); },
                              [&](QFileDialog* dialog) {
                                  openedIn = dialog->directory().absolutePath();
                                  openInChooser(dialog, design);
                              }));
    EXPECT_EQ(openedIn, QDir(pictures).absolutePath());
    ASSERT_TRUE(waitFor([&] { return pane.importSheet() != nullptr; }));
    pane.closeSheet();

    ASSERT_TRUE(answerChooser([&] { click(pane.importButton()); },
                              [&](QFileDialog* dialog) {
                                  openedIn = dialog->directory().absolutePath();
                                  dialog->reject();
                              }));
    EXPECT_EQ(openedIn, QDir(elsewhere.path()).absolutePath());
}

// Saving over a file asks first, in the look of the admin window's other questions; Return keeps the file.
TEST(FileChoosers, ReplacingAFileAsksFirstInTheAdminLook) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString existing = folder.filePath(u"guests.csv"_s);
    writeChooserFile(existing, 100);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        QString asked;
        bool keptOpen = false;
        int step = 0;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QFileDialog* dialog = shownChooser();
            if (dialog == nullptr) {
                return;
            }
            QMessageBox* question = nullptr;
            for (QMessageBox* each : dialog->findChildren<QMessageBox*>()) {
                if (each->isVisible()) {
                    question = each;
                }
            }
            if (step == 0 && question == nullptr) {
                // Save, as the button does; from the event loop, where a question of its own may wait.
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                step = 1;
            } else if (step == 1 && question != nullptr) {
                asked = question->text();
                if (replace) {
                    for (QAbstractButton* button : question->buttons()) {
                        if (button->text() == u"Replace"_s) {
                            button->click();
                        }
                    }
                    answer.stop();
                } else {
                    QTest::keyClick(question, Qt::Key_Return);
                    step = 2;
                }
            } else if (step == 2 && question == nullptr) {
                keptOpen = true;
                answer.stop();
                dialog->reject();
            }
        });
        answer.start();
        const std::optional<QString> chosen = OperatorFileDialog::chooseSavePath(
            &window, u"Export contacts"_s, existing, u"Spreadsheets (*.csv)"_s);
        answer.stop();
        EXPECT_EQ(asked, u"Replace \u201cguests.csv\u201d?"_s);
        if (replace) {
            EXPECT_EQ(chosen, std::optional<QString>(existing));
        } else {
            EXPECT_TRUE(keptOpen);
            EXPECT_FALSE(chosen.has_value());
        }
    }
}

// A name too long for its column is cut in the middle; hovering it shows it whole.
TEST(FileChoosers, ANameCutShortShowsWholeInATooltip) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString longName =
        u"summer-party-in-the-walled-garden-at-the-old-mill-photo-booth-frame-with-names-and-date-final-"
        u"version-for-print-2026.png"_s;
    writeChooserFile(folder.filePath(longName), 1000);
    writeChooserFile(folder.filePath(u"beach.png"_s), 1000);
    QWidget window;
    window.resize(1024, 640);
    window.show();
    QString longTip = u"(none)"_s;
    QString shortTip = u"(none)"_s;
    ASSERT_TRUE(answerChooser(
        [&] {
            OperatorFileDialog::chooseFile(&window, u"Choose design"_s, folder.path(), u"Designs (*.png)"_s);
        },
        [&](QFileDialog* dialog) {
            dialog->setViewMode(QFileDialog::Detail);
            auto* tree = dialog->findChild<QTreeView*>(u"treeView"_s);
            const auto row = [tree](const QString& name) {
                for (int at = 0; at < tree->model()->rowCount(tree->rootIndex()); ++at) {
                    const QModelIndex index = tree->model()->index(at, 0, tree->rootIndex());
                    if (index.data().toString() == name) {
                        return index;
                    }
                }
                return QModelIndex();
            };
            if (tree == nullptr ||
                !QTest::qWaitFor([&] { return row(longName).isValid() && row(u"beach.png"_s).isValid(); },
                                 kHangBoundMs)) {
                dialog->reject();
                return;
            }
            QTest::qWait(50);
            const auto tipOver = [tree](const QModelIndex& index) {
                // A tip on its way out still counts as shown.
                QToolTip::hideText();
                EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kHangBoundMs));
                const QPoint at = tree->visualRect(index).center();
                QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
                QApplication::sendEvent(tree->viewport(), &help);
                return QToolTip::isVisible() ? QToolTip::text() : QString();
            };
            shortTip = tipOver(row(u"beach.png"_s));
            longTip = tipOver(row(longName));
            QToolTip::hideText();
            dialog->reject();
        }));
    EXPECT_EQ(longTip, longName);
    EXPECT_EQ(shortTip, QString());
}
