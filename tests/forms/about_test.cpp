// The About form on a real X server (Xvfb) at the resolution the test is registered for
// (TAVERLIN_TEST_DPI): its layout, pictures, modal run, keyboard and link labels, and the dialog
// as the About command fills it, on the screen.
#include "test_forms.h"

#include "about/about_form.h"
#include "main/main_form.h"
#include "platform/application.h"
#include "qt_support.h"
#include "x_client.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace
{

int ExpectedPPI()
{
    const char* Value = std::getenv("TAVERLIN_TEST_DPI");
    return Value != nullptr ? std::atoi(Value) : 0;
}

class AboutFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDerivedFormResource = true;
        Owner = new TComponent(nullptr);
        Form = TForm::Create<TFormAbout>(Owner);
    }
    void TearDown() override
    {
        Owner->Free();
        RequireDerivedFormResource = false;
        QDesktopServices::unsetUrlHandler("https");
    }

    // Runs the form modally (as ::RunModal does); While runs once the window is on the screen and
    // active.
    TModalResult RunModal(const std::function<void()>& While)
    {
        QPointer<TFormAbout> Guarded(Form);
        return ::RunModal(Form, [=] {
            if (!QTest::qWaitForWindowActive(Guarded->Window(), 5000))
                ADD_FAILURE() << "the dialog did not become active";
            While();
        });
    }

    void Fill()
    {
        Form->Label1->SetCaption("Project");
        Form->Label2->SetCaption("Developer");
        Form->Label3->SetCaption("Licence");
        Form->ListBox1->Items()->Clear();
        for (const char* Line : {"first line", "second line", "third line", "fourth line"})
            Form->ListBox1->Items()->Add(Line);
    }

    TComponent* Owner = nullptr;
    TFormAbout* Form = nullptr;
};

struct Box {
    const char* Name;
    const char* Class;
    QRect At125; // the description
    QRect At96;  // laid out again by 96 / 125, rounded
    bool FitsText;
};

// In the order of the description, which is the order of creation.
const Box Boxes[] = {
    {"Image1", "TImage", {0, 7, 281, 172}, {0, 5, 216, 132}, false},
    {"Image2", "TImage", {64, 192, 168, 174}, {49, 147, 129, 134}, false},
    {"ListBox1", "TListBox", {407, 21, 535, 159}, {313, 16, 411, 122}, false},
    {"plURLLabel1", "TplURLLabel", {407, 221, 556, 34}, {313, 170, 427, 26}, false},
    {"plURLLabel2", "TplURLLabel", {407, 257, 312, 28}, {313, 197, 240, 22}, true},
    {"ButtonClose", "TButton", {0, 366, 947, 33}, {0, 281, 727, 25}, false},
    {"plURLLabel3", "TplURLLabel", {407, 290, 443, 28}, {313, 223, 340, 22}, true},
    {"Label1", "TLabel", {290, 221, 57, 26}, {223, 170, 44, 20}, true},
    {"Label2", "TLabel", {290, 255, 57, 26}, {223, 196, 44, 20}, true},
    {"Label3", "TLabel", {290, 290, 57, 26}, {223, 223, 44, 20}, true},
};

TEST_F(AboutFormTest, RunsAtTheResolutionOfItsXServer)
{
    ASSERT_TRUE(ExpectedPPI() == 96 || ExpectedPPI() == 125) << "TAVERLIN_TEST_DPI";
    EXPECT_EQ(Form->MonitorPPI(), ExpectedPPI());
}

TEST_F(AboutFormTest, LaysOutEveryComponentForTheMonitor)
{
    const bool Design = ExpectedPPI() == 125;
    EXPECT_EQ(Form->ClientWidth(), Design ? 949 : 729);
    EXPECT_EQ(Form->ClientHeight(), Design ? 406 : 312);
    EXPECT_EQ(Form->Window()->size(), QSize(Form->ClientWidth(), Form->ClientHeight()));

    ASSERT_EQ(Form->ComponentCount(), int(std::size(Boxes)));
    for (int I = 0; I < Form->ComponentCount(); ++I) {
        const Box& Expected = Boxes[I];
        SCOPED_TRACE(Expected.Name);
        auto* Control = qobject_cast<TControl*>(Form->Components(I));
        ASSERT_NE(Control, nullptr);
        EXPECT_EQ(Control->Name(), Expected.Name);
        EXPECT_STREQ(Control->metaObject()->className(), Expected.Class);
        const QRect Want = Design ? Expected.At125 : Expected.At96;
        const QRect Got = Control->Widget()->geometry();
        EXPECT_EQ(QRect(Control->Left(), Control->Top(), Control->Width(), Control->Height()), Got);
        EXPECT_EQ(Got.topLeft(), Want.topLeft());
        if (!Expected.FitsText) {
            EXPECT_EQ(Got.size(), Want.size());
            continue;
        }
        // Sized to its text: the text fits, without room to spare, and inside the window.
        auto* Label = static_cast<TLabel*>(Control);
        const QFontMetrics Metrics(Control->Widget()->font());
        const int TextWidth = Metrics.horizontalAdvance(Label->Caption());
        EXPECT_GE(Got.width(), TextWidth);
        EXPECT_LE(Got.width(), TextWidth + 2);
        EXPECT_GE(Got.height(), Metrics.height());
        EXPECT_LE(Got.height(), Metrics.height() + 2);
        EXPECT_LE(Got.right(), Form->ClientWidth());
    }
}

TEST_F(AboutFormTest, ScalesExplicitFontHeightsAndLeavesDefaultFontsAlone)
{
    const int Height = ExpectedPPI() == 125 ? 21 : 16;
    for (TControl* Link : QList<TControl*>{Form->plURLLabel2, Form->plURLLabel3}) {
        EXPECT_EQ(Link->FontHeight(), Height);
        EXPECT_EQ(QFontInfo(Link->Widget()->font()).pixelSize(), Height);
    }
    EXPECT_EQ(Form->plURLLabel1->FontHeight(), 0);
    EXPECT_EQ(Form->plURLLabel1->Widget()->font().pointSizeF(), QApplication::font().pointSizeF());
    EXPECT_EQ(Form->Label1->Widget()->font().pointSizeF(), QApplication::font().pointSizeF());
}

TEST_F(AboutFormTest, PicturesKeepTheirPixelSizeAndShowTheirTopLeftPart)
{
    const QImage Photo(":/pictures/about/photo.jpg");
    const QImage Emblem(":/pictures/about/emblem.png");
    ASSERT_EQ(Photo.size(), QSize(300, 200));
    ASSERT_EQ(Emblem.size(), QSize(166, 166));

    // The photograph is opaque: what the control shows is exactly the photograph's top-left
    // part, 281 x 172 at the design resolution, less when the control is smaller.
    const QImage Shown1 =
        Form->Image1->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QSize Visible1 = Form->Image1->Widget()->size().boundedTo(Photo.size());
    if (ExpectedPPI() == 125) {
        EXPECT_EQ(Visible1, QSize(281, 172));
    }
    EXPECT_EQ(Shown1.size(), Visible1);
    EXPECT_TRUE(Shown1 ==
                Photo.copy(QRect(QPoint(0, 0), Visible1)).convertToFormat(QImage::Format_RGB32));

    // The emblem: where it is opaque, the control shows its pixels one to one; at 96 pixels per
    // inch it is cut at the right and the bottom.
    const QImage Shown2 =
        Form->Image2->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QSize Visible2 = Form->Image2->Widget()->size().boundedTo(Emblem.size());
    if (ExpectedPPI() == 96) {
        EXPECT_EQ(Visible2, QSize(129, 134));
    }
    const QImage Source = Emblem.convertToFormat(QImage::Format_ARGB32);
    int Compared = 0;
    for (int Y = 0; Y < Visible2.height(); ++Y)
        for (int X = 0; X < Visible2.width(); ++X)
            if (qAlpha(Source.pixel(X, Y)) == 255) {
                ++Compared;
                ASSERT_EQ(Shown2.pixel(X, Y), Source.pixel(X, Y)) << X << "," << Y;
            }
    EXPECT_GT(Compared, 1000);
}

TEST_F(AboutFormTest, IsAFixedSizeDialogCentredWhenShown)
{
    QWidget* Window = Form->Window();
    EXPECT_EQ(Window->minimumSize(), Window->maximumSize());
    const Qt::WindowFlags Flags = Window->windowFlags();
    EXPECT_EQ(Flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(Flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Form->Caption(), "FormAbout");

    const TModalResult Result = RunModal([&] {
        const QPoint Centre = Window->screen()->availableGeometry().center();
        EXPECT_LE((Window->frameGeometry().center() - Centre).manhattanLength(), 2);
        Form->ButtonClose->Widget()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    EXPECT_EQ(Result, mrCancel);
}

TEST_F(AboutFormTest, UnfilledItShowsThePlaceholdersAndAnEmptyList)
{
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Form->Label1->Caption(), "Label1");
    EXPECT_EQ(Form->Label2->Caption(), "Label2");
    EXPECT_EQ(Form->Label3->Caption(), "Label3");
    EXPECT_EQ(Form->ListBox1->Items()->Count(), 0);
    EXPECT_EQ(Form->ButtonClose->Caption(), "Close");
    EXPECT_EQ(Form->ModalResult(), mrNone);
}

TEST_F(AboutFormTest, CloseAndTheCloseControlEndTheModalRunWithMrCancel)
{
    Fill();
    QPointer<QWidget> Window = Form->Window();
    // Close by the button, then by the window's own close control; each run starts afresh.
    const std::function<void()> Ways[] = {
        [&] { QTest::mouseClick(Form->ButtonClose->Widget(), Qt::LeftButton); },
        [&] { testsupport::XClient().RequestClose(xcb_window_t(Form->Window()->winId())); },
        [&] { QTest::mouseClick(Form->ButtonClose->Widget(), Qt::LeftButton); },
    };
    int Run = 0;
    for (const auto& Way : Ways) {
        SCOPED_TRACE(++Run);
        EXPECT_EQ(RunModal(Way), mrCancel);
        EXPECT_FALSE(Form->Visible());
        ASSERT_NE(Window, nullptr) << "hidden, not destroyed";
        EXPECT_EQ(Owner->ComponentCount(), 1);
        EXPECT_EQ(Form->Label2->Caption(), "Developer") << "contents kept";
        EXPECT_EQ(Form->ListBox1->Items()->Count(), 4);
        EXPECT_EQ(Form->ModalResult(), mrCancel);
    }
}

TEST_F(AboutFormTest, EscapeAndClicksOnPicturesAndLabelsLeaveItOpen)
{
    bool StillOpen = false;
    const TModalResult Result = RunModal([&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(Form->Window(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        for (TControl* Control :
             QList<TControl*>{Form->Image1, Form->Image2, Form->Label1, Form->Label3})
            QTest::mouseClick(Control->Widget(), Qt::LeftButton);
        EXPECT_TRUE(testsupport::DeliverPostedEvents()); // what the keys and clicks left for later
        StillOpen = Form->Visible() && Form->ModalResult() == mrNone;
        Form->SetModalResult(mrOK);
    });
    EXPECT_TRUE(StillOpen);
    EXPECT_EQ(Result, mrOK);
}

TEST_F(AboutFormTest, TabMovesOnlyBetweenTheListAndTheButton)
{
    Fill();
    QList<QWidget*> Focus;
    RunModal([&] {
        Focus.append(QApplication::focusWidget());
        for (int I = 0; I < 4; ++I) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Focus.append(QApplication::focusWidget());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        Focus.append(QApplication::focusWidget());
        Form->SetModalResult(mrCancel);
    });
    QWidget* List = Form->ListBox1->Widget();
    QWidget* Button = Form->ButtonClose->Widget();
    EXPECT_EQ(Focus, QList<QWidget*>({List, Button, List, Button, List, Button}));
}

TEST_F(AboutFormTest, ALinkClickHandsExactlyItsCaptionToTheDesktopAndLeavesTheDialogOpen)
{
    TUrlCatcher Desktop;
    QDesktopServices::setUrlHandler("https", &Desktop, "Open");
    QList<QColor> Colours;
    bool StillOpen = false;
    RunModal([&] {
        for (TplURLLabel* Link : {Form->plURLLabel1, Form->plURLLabel2, Form->plURLLabel3}) {
            QWidget* W = Link->Widget();
            EXPECT_EQ(W->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_TRUE(W->font().underline());
            Colours.append(W->palette().color(QPalette::WindowText));
            QTest::mousePress(W, Qt::LeftButton, {}, QPoint(3, 3));
            Colours.append(W->palette().color(QPalette::WindowText));
            QTest::mouseRelease(W, Qt::LeftButton, {}, QPoint(3, 3));
            Colours.append(W->palette().color(QPalette::WindowText));
        }
        // Released outside: no click.
        QTest::mousePress(Form->plURLLabel1->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseRelease(Form->plURLLabel1->Widget(), Qt::LeftButton, {}, QPoint(-20, -20));
        EXPECT_TRUE(testsupport::DeliverPostedEvents());
        StillOpen = Form->Visible() && Form->ModalResult() == mrNone;
        Form->SetModalResult(mrCancel);
    });
    EXPECT_TRUE(StillOpen);
    ASSERT_EQ(Desktop.Urls.size(), 3);
    EXPECT_EQ(Desktop.Urls[0].toString(), Form->plURLLabel1->Caption());
    EXPECT_EQ(Desktop.Urls[1].toString(), Form->plURLLabel2->Caption());
    EXPECT_EQ(Desktop.Urls[2].toString(), Form->plURLLabel3->Caption());
    // Each caption is a whole web address that a browser can open: scheme, host and path.
    for (const QUrl& Url : Desktop.Urls) {
        SCOPED_TRACE(Url.toString().toStdString());
        EXPECT_TRUE(Url.isValid());
        EXPECT_TRUE(Url.scheme() == "https" || Url.scheme() == "http");
        EXPECT_FALSE(Url.host().isEmpty());
        EXPECT_GT(Url.path().size(), 1);
    }
    const QColor Blue(Qt::blue), Red(Qt::red);
    EXPECT_EQ(Colours, QList<QColor>({Blue, Red, Blue, Blue, Red, Blue, Blue, Red, Blue}));
}

TEST_F(AboutFormTest, AComponentFreedEarlyLeavesTheFormAndItsFieldBecomesNull)
{
    QPointer<QWidget> Widget = Form->Label2->Widget();
    Form->Label2->Free();
    EXPECT_EQ(Form->Label2, nullptr);
    EXPECT_EQ(Form->FindComponent("Label2"), nullptr);
    EXPECT_EQ(Form->ComponentCount(), 9);
    EXPECT_EQ(Widget, nullptr) << "its widget went with it";
}

TEST_F(AboutFormTest, StartUpCreatesAHiddenFormOwnedByTheApplication)
{
    Application->CreateForm(FormAbout);
    ASSERT_NE(FormAbout, nullptr);
    EXPECT_EQ(FormAbout->Owner(), Application);
    EXPECT_FALSE(FormAbout->Visible());
    // A second About form, owned by the same owner, gets a name of its own.
    auto* Again = TForm::Create<TFormAbout>(Application);
    EXPECT_NE(Again->Name(), FormAbout->Name());
    Again->Free();
    // FormAbout stays with the application (it is its main form here: freeing it would end
    // the application), as in the program.
}

// The About command's dialog as the user sees it: every line of the list whole, neither cut at
// the right nor scrolled away, in the list's own layout and on the screen. A picture of it is
// left beside the test program for people to look at (about-dialog-96dpi.png, ...-125dpi.png).
TEST_F(AboutFormTest, TheAboutCommandsLinesFitTheList)
{
    auto* Main = new TFormMain(Owner);
    QStringList Lines;
    bool Fits = false;
    QImage Screen;
    QImage Drawn;
    QRect ListOnScreen;
    QList<QRect> Rows;
    testsupport::WhenModal(
        [] {
            return FormAbout != nullptr && FormAbout->Visible() &&
                   QApplication::activeWindow() == FormAbout->Window();
        },
        [&] {
            auto* List = qobject_cast<QListWidget*>(FormAbout->ListBox1->Widget());
            Lines = FormAbout->ListBox1->ItemList();
            // No focus frame on a line: the pixels of the list are its text alone.
            FormAbout->ButtonClose->Widget()->setFocus();
            QWidget* View = List->viewport();
            Fits = List->horizontalScrollBar()->maximum() == 0 &&
                   List->verticalScrollBar()->maximum() == 0;
            for (int I = 0; I < List->count(); ++I)
                Rows.append(List->visualItemRect(List->item(I)));
            // What the screen shows, once it shows what the list draws.
            const QPoint At = View->mapToGlobal(QPoint(0, 0));
            ListOnScreen = QRect(At, View->size());
            // Whether it came is checked below, once the dialog has closed.
            (void)QTest::qWaitFor(
                [&] {
                    Drawn = View->grab().toImage().convertToFormat(QImage::Format_RGB32);
                    Screen = View->screen()
                                 ->grabWindow(0, At.x(), At.y(), View->width(), View->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
                    return Screen == Drawn;
                },
                5000);
            const QRect Frame = FormAbout->Window()->frameGeometry();
            FormAbout->Window()
                ->screen()
                ->grabWindow(0, Frame.x(), Frame.y(), Frame.width(), Frame.height())
                .save(QDir(QStringLiteral(TAVERLIN_SCREENSHOT_DIR))
                          .filePath(QStringLiteral("about-dialog-%1dpi.png").arg(ExpectedPPI())));
            FormAbout->SetModalResult(mrCancel);
        });
    Main->MenuItem5Click(nullptr);

    ASSERT_EQ(Lines.size(), 4);
    EXPECT_TRUE(Fits) << "the list scrolls";
    ASSERT_FALSE(Screen.isNull());
    EXPECT_TRUE(Screen == Drawn) << "the screen does not show what the list draws";
    const QRgb Background = Screen.pixel(Screen.width() - 1, Screen.height() - 1);
    ASSERT_EQ(Rows.size(), Lines.size());
    for (int I = 0; I < Lines.size(); ++I) {
        SCOPED_TRACE(Lines[I].toStdString());
        const QRect Row = Rows[I];
        EXPECT_TRUE(QRect(QPoint(0, 0), ListOnScreen.size()).contains(Row));
        // The text's last column on the screen, which ends before the list does.
        int Last = -1;
        for (int Y = Row.top(); Y <= Row.bottom() && Y < Screen.height(); ++Y)
            for (int X = 0; X < Screen.width(); ++X)
                if (Screen.pixel(X, Y) != Background)
                    Last = std::max(Last, X);
        EXPECT_GE(Last, 0) << "the line shows nothing";
        EXPECT_LT(Last, Screen.width() - 2) << "the line reaches the list's right edge";
    }
}

} // namespace
