// TForm: modal runs, closing, border styles, tab order and scaling at creation (offscreen
// platform, which reports 100 pixels per inch).
#include "test_forms.h"

#include "platform/application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QPointer>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace
{

// Drives forms through modal runs, closing, border styles, tab order and scaling, with each form
// owned by a fresh Owner. In the modal tests RunModal shows the form and calls the given function
// while the run is on; that function has to end the run, by a modal result, a close event or
// freeing the form, and the value returned is then compared. The scaling tests compare laid-out
// geometry with the description's numbers. TearDown puts back the process-wide settings, since
// they would otherwise carry over into later tests.
class FormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Owner = new TComponent(nullptr);
        RequireDerivedFormResource = true;
    }
    void TearDown() override
    {
        Owner->Free();
        RequireDerivedFormResource = false;
        // Repeated here although the scaling test resets it itself, because an exception could
        // leave that test before it does.
        Application->SetScaled(true);
    }

    TComponent* Owner = nullptr;
};

TEST_F(FormTest, ShowModalRunsUntilModalResultIsSetThenHidesTheForm)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);
    bool VisibleWhileModal = false;
    TModalResult ResultAtStart = -1;
    EXPECT_EQ(RunModal(Form,
                       [&] {
                           VisibleWhileModal = Form->Visible();
                           ResultAtStart = Form->ModalResult();
                           Form->SetModalResult(mrYes);
                       }),
              mrYes);
    EXPECT_TRUE(VisibleWhileModal);
    EXPECT_EQ(ResultAtStart, mrNone);
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Form->ModalResult(), mrYes) << "kept after the run";

    // A second run starts afresh.
    EXPECT_EQ(RunModal(Form,
                       [&] {
                           ResultAtStart = Form->ModalResult();
                           Form->SetModalResult(mrCancel);
                       }),
              mrCancel);
    // The first run left mrYes in the form. A new run has to clear it before it starts, or the old
    // result would count as the answer to the new one.
    EXPECT_EQ(ResultAtStart, mrNone);
}

TEST_F(FormTest, ShowModalRefusesAVisibleDisabledOrModalForm)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);

    Form->Show();
    EXPECT_THROW(Form->ShowModal(), EInvalidOperation);
    // Each refusal is checked alone: a form still visible here would be refused for that reason,
    // and the disabled case would prove nothing.
    Form->Window()->hide();

    Form->SetEnabled(false);
    EXPECT_THROW(Form->ShowModal(), EInvalidOperation);
    Form->SetEnabled(true);

    bool Refused = false;
    RunModal(Form, [&] {
        // The exception is caught inside the function because this code runs within the modal
        // event loop, and Qt does not support exceptions passing through its event handling.
        try {
            Form->ShowModal();
        } catch (const EInvalidOperation&) {
            Refused = true;
        }
        // The refused inner call must not end the outer run, which still needs its own result
        // here.
        Form->SetModalResult(mrOK);
    });
    EXPECT_TRUE(Refused);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(FormTest, TheCloseControlCancelsAModalRunAndHidesAFormThatIsNotModal)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);
    const auto PressCloseControl = [&] {
        QCloseEvent Event; // as the window system delivers it to the window
        // The event goes to the QWindow rather than the widget. windowHandle() is null until the
        // native window exists, so it is looked up at each press, after the form has been shown.
        QCoreApplication::sendEvent(Form->Window()->windowHandle(), &Event);
    };

    EXPECT_EQ(RunModal(Form, PressCloseControl), mrCancel);
    EXPECT_FALSE(Form->Visible());

    Form->Show();
    PressCloseControl();
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Owner->ComponentCount(), 1) << "hidden, not destroyed";
}

TEST_F(FormTest, FreeingAModalFormEndsItsRunWithMrCancel)
{
    QPointer<TForm> Freed(TForm::Create<TFormReaderTest>(Owner));
    // The form is freed while its own ShowModal is still running, so the run has to end with
    // mrCancel without relying on a result kept in the form.
    EXPECT_EQ(RunModal(Freed, [&] { Freed->Free(); }), mrCancel);
    EXPECT_EQ(Freed, nullptr);
}

TEST_F(FormTest, BorderStyleDecidesWhetherTheWindowCanBeResized)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);
    QWidget* Window = Form->Window();
    EXPECT_EQ(Form->BorderStyle(), TForm::bsSizeable);
    EXPECT_EQ(Window->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    // Different minimum and maximum sizes leave the user room to resize; the dialog style below
    // pins both to the current 400 x 300.
    EXPECT_NE(Window->minimumSize(), Window->maximumSize());
    EXPECT_EQ(Window->size(), QSize(400, 300));

    // The style changes after the window was made, and the same QWidget is examined afterwards, so
    // the new flags and limits have to reach the existing window.
    Form->SetBorderStyle(TForm::bsDialog);
    EXPECT_EQ(Window->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(Window->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(Window->minimumSize(), QSize(400, 300));
    EXPECT_EQ(Window->maximumSize(), QSize(400, 300));
}

TEST_F(FormTest, FocusFollowsTabOrderNotTheOrderOfCreation)
{
    // Button1 (TabOrder 1) is created before ListBox1 (TabOrder 0).
    auto* Form = TForm::Create<TFormReaderTest>(Owner);
    QWidget* List = Form->ListBox1->Widget();
    QWidget* Button = Form->Button1->Widget();
    QList<QWidget*> Focus;
    RunModal(Form, [&] {
        // Until the window is active, focusWidget() can be null and the key clicks below would
        // have no target.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form->Window()));
        Focus.append(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Focus.append(QApplication::focusWidget());
        // With only two stops, the second Tab wraps round from the button to the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Focus.append(QApplication::focusWidget());
        Form->SetModalResult(mrOK);
    });
    // The first in TabOrder has the focus when the form shows; labels are skipped.
    EXPECT_EQ(Focus, QList<QWidget*>({List, Button, List}));
    EXPECT_EQ(Form->Label1->Widget()->focusPolicy(), Qt::NoFocus);
}

struct ScaledBox {
    const char* Name;
    QRect Box;
};

TEST_F(FormTest, ScalingLaysTheFormOutAgainForTheMonitorButNotItsPictures)
{
    auto* Form = TForm::Create<TFormScaleTest>(Owner);
    // Fatal on purpose: every size below is worked out for 100 pixels per inch and would mean
    // nothing at another resolution.
    ASSERT_EQ(Form->MonitorPPI(), 100) << "the offscreen platform";
    // 100 / 125 = 0.8, rounded to whole pixels.
    EXPECT_EQ(Form->Window()->size(), QSize(400, 201));
    // Button1, for example, is described as 25, 50, 100, 50 at 125 pixels per inch; times 0.8 that
    // is 20, 40, 80, 40. The form's height of 251 gives 200.8, hence the 201 above.
    const ScaledBox Boxes[] = {
        {"Button1", {20, 40, 80, 40}},
        {"Link1", {8, 104, 240, 32}},
        {"Image1", {160, 0, 100, 100}},
    };
    for (const ScaledBox& Expected : Boxes) {
        auto* Control = qobject_cast<TControl*>(Form->FindComponent(Expected.Name));
        EXPECT_EQ(Control->Widget()->geometry(), Expected.Box) << Expected.Name;
    }
    EXPECT_EQ(Form->Link1->FontHeight(), 16);
    EXPECT_EQ(Form->Label1->FontHeight(), 17);
    EXPECT_EQ(QFontInfo(Form->Label1->Widget()->font()).pixelSize(), 17);
    EXPECT_EQ(Form->Label1->Widget()->pos(), QPoint(10, 160));
    EXPECT_EQ(Form->Label1->Widget()->size(), Form->Label1->Widget()->sizeHint())
        << "fitted to its text in the scaled font";
    // The picture is not scaled: the smaller box shows the photograph's top-left part.
    const QImage Photo = QImage(":/pictures/about/photo.jpg").convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(Form->Image1->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32) ==
                Photo.copy(0, 0, 100, 100));
    // Scaling changes the layout but not the record of the resolution the form was designed at.
    EXPECT_EQ(Form->DesignTimePPI(), 125);
}

TEST_F(FormTest, NoScalingWhenTheApplicationOrTheFormSaysNo)
{
    // Has to be off before Create, because the layout is scaled while the form is being created.
    Application->SetScaled(false);
    auto* ByApplication = TForm::Create<TFormScaleTest>(Owner);
    EXPECT_EQ(ByApplication->Window()->size(), QSize(500, 251));
    EXPECT_EQ(ByApplication->Button1->Widget()->geometry(), QRect(25, 50, 100, 50));
    // Back on, so that the second form stays unscaled through its own setting alone.
    Application->SetScaled(true);

    // Built in separate steps instead of with Create, because the form's own setting has to be
    // changed between construction and the reading of its description.
    auto* ByForm = new TFormScaleTest(Owner);
    ByForm->SetScaled(false);
    ByForm->InitFromDescription();
    EXPECT_EQ(ByForm->Window()->size(), QSize(500, 251));
    EXPECT_EQ(ByForm->Link1->FontHeight(), 20);
}

TEST_F(FormTest, AHiddenFormMakesAWidgetOnlyWhenItIsShownOrAskedFor)
{
    auto* Form = TForm::Create<TFormScaleTest>(Owner);
    const QList<TControl*> Controls{Form->Button1, Form->Link1, Form->Label1, Form->Image1};
    for (TControl* Control : Controls)
        EXPECT_FALSE(Control->HandleAllocated()) << Control->Name().toStdString();

    // The size of a label that fits its text is the widget's to measure.
    EXPECT_EQ(Form->Label1->Width(), Form->Label1->Widget()->sizeHint().width());
    EXPECT_TRUE(Form->Label1->HandleAllocated());
    EXPECT_EQ(Form->Link1->Width(), 240) << "a fixed box needs no widget";
    EXPECT_FALSE(Form->Link1->HandleAllocated());

    // Showing makes the widgets still missing, such as Link1's, and puts all of them into the
    // form's window.
    Form->Show();
    for (TControl* Control : Controls) {
        EXPECT_TRUE(Control->HandleAllocated()) << Control->Name().toStdString();
        EXPECT_EQ(Control->Widget()->parentWidget(), Form->Window());
    }
    EXPECT_EQ(Form->Label1->Widget()->geometry(),
              QRect(QPoint(10, 160), Form->Label1->Widget()->sizeHint()));
}

} // namespace
