// The console on the smallest screen of a gate PC (1280x800, given to the offscreen platform by
// the test's command line): the main window and every dialog lie on the screen with every button
// reachable, as the console sets them up at start.
#include "TestRoot.h"

#include "app/MainWindow.h"
#include "dialogs/DialogScreenFit.h"
#include "dialogs/FrmChoiseMessage3.h"
#include "dialogs/FrmConfig_carCamera.h"
#include "dialogs/FrmConfig_dozeriVuvezi.h"
#include "dialogs/FrmLocalPrinter.h"
#include "dialogs/FrmPasswordUpdate.h"
#include "dialogs/FrmStatistics.h"
#include "dialogs/FrmVersion.h"
#include "dialogs/FrmWeightUrl.h"
#include "dialogs/OperatorMessage.h"
#include "dialogs/QtChineseTranslations.h"
#include "dialogs/TFrmClipPlayer.h"
#include "dialogs/TFrmInPlant.h"
#include "dialogs/TFrmVehicleArchive.h"
#include "dialogs/TFrmVehicleRecords.h"
#include "foundation/ProgramFolder.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <map>

using namespace doruvura;

namespace {
// The part of a widget its parents let show, in screen coordinates.
QRect shownPart(const QWidget* widget)
{
    // Starts from the widget's full rectangle and cuts it down by each ancestor in turn, so a
    // button 80 high with only 50 inside a scrolled viewport comes back 50 high. The caller
    // compares this with the full rectangle to notice the cut.
    QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        shown &= QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
        // A dialog's parentWidget() is the console's main window, which does not clip it. Without
        // this stop the dialog's buttons would be cut to the main window's rectangle.
        if (parent->isWindow())
            break;
    }
    return shown;
}

// Every button that shows on the window's current pages lies whole on the screen, once scrolled to
// where the window scrolls.
void verifyButtonsReachable(QWidget& window)
{
    // The window frame is checked first, against the full screen rather than the available part.
    // Title bar and borders count, because frameGeometry() includes them.
    const QRect screen = window.screen()->geometry();
    QVERIFY2(screen.contains(window.frameGeometry()), qPrintable(QStringLiteral("window %1 at %2,%3 %4x%5")
                                                                     .arg(window.objectName())
                                                                     .arg(window.frameGeometry().x())
                                                                     .arg(window.frameGeometry().y())
                                                                     .arg(window.frameGeometry().width())
                                                                     .arg(window.frameGeometry().height())));
    // Null when the form was not wrapped for scrolling; its buttons are then checked where they
    // stand.
    auto* area = window.findChild<QScrollArea*>(QStringLiteral("fitScrollArea"));
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        // isVisibleTo() leaves out buttons that are hidden or lie on a page not now in front, so
        // verifyEveryPage has to turn the pages. Buttons that sit directly on a scroll area are
        // skipped too; those of a wrapped form sit deeper, on its content widget, and are still
        // checked.
        if (!button->isVisibleTo(&window) || qobject_cast<QScrollArea*>(button->parentWidget()))
            continue;
        if (area)
            area->ensureWidgetVisible(button, 0, 0);
        // Read after the scrolling, which moves the button; a position taken earlier would be out
        // of date.
        const QRect whole(button->mapToGlobal(QPoint(0, 0)), button->size());
        // Two conditions are needed: the first catches a button past the screen's edge, the second
        // one that is on the screen but cut off by a parent, such as the viewport.
        QVERIFY2(screen.contains(whole) && shownPart(button) == whole,
                 qPrintable(window.objectName() + QStringLiteral(": ") + button->objectName() + QStringLiteral(" \"") +
                            button->text() + QStringLiteral("\" out of reach")));
    }
}

// Walks through every page of the window's page controls (a wizard's second page too).
void verifyEveryPage(QWidget& window)
{
    verifyButtonsReachable(window);
    // The search goes through all descendants, so nested page controls are found, and so are tab
    // widgets, which keep their pages in a QStackedWidget. The call before the loop covers the
    // page the window opens on, and windows with no pages at all.
    for (QStackedWidget* pages : window.findChildren<QStackedWidget*>()) {
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            verifyButtonsReachable(window);
        }
    }
}

using DialogFactory = std::function<std::unique_ptr<QDialog>(QWidget* parent)>;
// At file scope, so the lambdas below can use both objects without capturing them, and both
// outlive the dialogs built in the test functions.
PlatformSession g_session;
TPWBaseLoadometer g_archive;

// Each key serves twice: as the name of a test row and as the key by which the test finds its
// factory again. A new dialog therefore needs just one entry here. The map is built on the first
// call and sorted by key, so the rows run from "address" to "yesno".
const std::map<QString, DialogFactory>& dialogFactories()
{
    static const std::map<QString, DialogFactory> factories = {
        {QStringLiteral("lanes"), [](QWidget* p) { return std::make_unique<TFrmConfig_carCamera>(p); }},
        {QStringLiteral("platform"),
         [](QWidget* p) { return std::make_unique<TFrmConfig_dozeriVuvezi>(g_session, g_archive, p); }},
        {QStringLiteral("address"), [](QWidget* p) { return std::make_unique<TFrmWeightUrl>(g_session, p); }},
        {QStringLiteral("printers"),
         [](QWidget* p) {
             return std::make_unique<TFrmLocalPrinter>(QStringList{QStringLiteral("Kyocera"), QStringLiteral("PDF")},
                                                       p);
         }},
        {QStringLiteral("password"), [](QWidget* p) { return std::make_unique<TFrmPasswordUpdate>(p); }},
        {QStringLiteral("records"),
         [](QWidget* p) { return std::make_unique<TFrmVehicleRecords>(defaultLedgerPath(), p); }},
        {QStringLiteral("vehicle archive"),
         [](QWidget* p) {
             return std::make_unique<TFrmVehicleArchive>(defaultLedgerPath(), QStringLiteral("dev"), p);
         }},
        {QStringLiteral("in plant"), [](QWidget* p) { return std::make_unique<TFrmInPlant>(defaultLedgerPath(), p); }},
        {QStringLiteral("clip player"),
         [](QWidget* p) { return std::make_unique<TFrmClipPlayer>(LedgerRecord(), programFolder(), p); }},
        {QStringLiteral("statistics"),
         [](QWidget* p) { return std::make_unique<TFrmStatistics>(defaultLedgerPath(), programFolder(), p); }},
        {QStringLiteral("yesno"), [](QWidget* p) { return std::make_unique<TFrmChoiseMessage3>(p); }},
        {QStringLiteral("version"),
         [](QWidget* p) { return std::make_unique<TFrmVersion>(QStringLiteral("21.12.23.109"), g_session, p); }},
    };
    return factories;
}
} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mainWindowFitsMaximised();
    void dialogFitsWithButtonsReachable_data();
    void dialogFitsWithButtonsReachable();
    void oversizedFormsScrollAndStayCentred_data();
    void oversizedFormsScrollAndStayCentred();
    void validationMessageIsChineseAndTouchSized();

private:
    // Declared before window_, so it is built first and destroyed last: the test's folder is there
    // for as long as the main window lives.
    TestRoot root_;
    std::unique_ptr<TFrmMain_dozeriVuvezi> window_;
};

void TestScreenFit::initTestCase()
{
    // The sizes in this test rest on this screen. A failure in initTestCase keeps the other test
    // functions from running, so a wrong command line shows up here and not as a string of layout
    // errors.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 800));
    QVERIFY(installChineseLocale(*qApp));
    // An event filter on the application object sees the events of every widget in it, so one
    // filter serves the main window and all dialogs. It has to be in place before the first of
    // them is shown.
    qApp->installEventFilter(new DialogScreenFit(qApp));
    window_ = std::make_unique<TFrmMain_dozeriVuvezi>(ConsoleOptions{});
    window_->surface();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestScreenFit::mainWindowFitsMaximised()
{
    QVERIFY(window_->isMaximized());
    // Retries for a while, since the maximised size may arrive only after the window is exposed.
    QTRY_COMPARE(window_->frameGeometry().size(), window_->screen()->availableGeometry().size());
    verifyButtonsReachable(*window_);
}

void TestScreenFit::dialogFitsWithButtonsReachable_data()
{
    QTest::addColumn<QString>("kind");
    for (const auto& [kind, factory] : dialogFactories())
        QTest::newRow(qPrintable(kind)) << kind;
}

void TestScreenFit::dialogFitsWithButtonsReachable()
{
    QFETCH(QString, kind);
    // The dialog has the main window as its Qt parent, yet the unique_ptr deletes it at the end of
    // each row. Its destructor takes it off the parent's list of children, so it is not deleted
    // twice.
    std::unique_ptr<QDialog> dialog = dialogFactories().at(kind)(window_.get());
    dialog->setObjectName(kind);
    // Taken before show(), because fitting to the screen may change the size from then on.
    const QSize designed = dialog->size();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    verifyEveryPage(*dialog);
    // Centred on the console's window.
    QVERIFY((dialog->frameGeometry().center() - window_->frameGeometry().center()).manhattanLength() < 40);
    // The designed size is kept where it fits.
    const QSize room = dialog->screen()->availableGeometry().size() - QSize(8, 36);
    // If the whole 1280 x 800 screen is available, the room is 1272 x 764: a 1000 x 700 dialog
    // must keep its size, while one 770 high is let off this check.
    if (designed.width() <= room.width() && designed.height() <= room.height())
        QCOMPARE(dialog->size(), designed);
}

void TestScreenFit::oversizedFormsScrollAndStayCentred_data()
{
    QTest::addColumn<bool>("laidOut");
    QTest::newRow("form placed by position, fixed size") << false;
    QTest::newRow("laid-out form") << true;
}

void TestScreenFit::oversizedFormsScrollAndStayCentred()
{
    QFETCH(bool, laidOut);
    QDialog dialog(window_.get());
    dialog.setObjectName(QStringLiteral("oversized"));
    auto* top = new QPushButton(QStringLiteral("上"), &dialog);
    auto* bottom = new QPushButton(QStringLiteral("确认"), &dialog);
    // Moving widgets to a new parent hides them, so the wrapping has to show them again. This
    // button proves that one hidden on purpose stays hidden.
    auto* hidden = new QPushButton(QStringLiteral("隐藏"), &dialog);
    hidden->hide();
    if (laidOut) {
        auto* layout = new QVBoxLayout(&dialog);
        auto* wideForm = new QFrame(&dialog);
        // Larger than the screen in both directions, so the layout alone cannot squeeze the form
        // onto it.
        wideForm->setMinimumSize(1500, 900);
        layout->addWidget(wideForm);
        auto* buttonRow = new QHBoxLayout;
        buttonRow->addWidget(top);
        buttonRow->addStretch();
        buttonRow->addWidget(hidden);
        buttonRow->addWidget(bottom); // at the far right, past the screen's edge
        layout->addLayout(buttonRow);
    } else {
        dialog.resize(1500, 1000);
        // Minimum and maximum are now both 1500 x 1000; the dialog can fit the screen only if this
        // lock is lifted.
        dialog.setFixedSize(dialog.size());
        top->setGeometry(10, 10, 200, 80);
        // On a screen 1280 wide the last column is 1279, so at x 1280 and y 900 this button starts
        // wholly outside, to the right and below. Only scrolling both ways brings it in.
        bottom->setGeometry(1280, 900, 200, 80);
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.findChild<QScrollArea*>(QStringLiteral("fitScrollArea")));
    QVERIFY(hidden->isHidden());
    // The button was created on the dialog itself; the new parent shows that it really moved into
    // the scrolled content.
    QCOMPARE(bottom->parentWidget()->objectName(), QStringLiteral("fitContent"));
    verifyButtonsReachable(dialog);
    QVERIFY(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
    // Shown a second time it is not wrapped again.
    dialog.hide();
    dialog.show();
    // A second wrapping would nest one scroll area in another, and this search through all
    // descendants would count 2.
    QCOMPARE(dialog.findChildren<QScrollArea*>().size(), 1);
}

void TestScreenFit::validationMessageIsChineseAndTouchSized()
{
    QString okText;
    QSize buttonSize;
    bool onScreen = false;
    QTimer poll;
    // The message box holds up ShowOperatorMessage until it is closed, so the timer must be
    // running before that call. Its ticks are handled while the box is open: they measure the
    // button and then click it, which lets the test go on.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        QAbstractButton* ok = box->buttons().value(0);
        // Text, size and position are noted before the click, since the box closes with it. If no
        // box ever came up, okText would stay empty and the comparison below would fail.
        okText = ok->text();
        buttonSize = ok->size();
        onScreen = box->screen()->geometry().contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()));
        ok->click();
    });
    poll.start(20);
    ShowOperatorMessage(window_.get(), QStringLiteral("光栅1不能为空！"));
    QCOMPARE(okText, QStringLiteral("确定"));
    QVERIFY(buttonSize.width() >= 160 && buttonSize.height() >= 80);
    QVERIFY(onScreen);
}

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
