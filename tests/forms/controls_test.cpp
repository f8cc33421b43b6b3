// The controls: sizing to text, pictures, list lines, and who deletes a control's widget
// (offscreen platform).
#include "qt_support.h"
#include "test_forms.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Checks controls one at a time on a bare form, mostly by comparing what a control reports with
// the Qt widget behind it. The fixture gives each test a fresh Owner and a Form that Owner owns;
// Place makes a control that the form both owns and shows, so freeing Owner at the end takes down
// what a test leaves. Several tests turn on a control and its widget living separate lives: the
// widget can be made late, vanish before its control, or outlast it until a running event has
// ended.
class ControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Owner = new TComponent(nullptr);
        Form = new TForm(Owner);
        Form->SetName("Form1");
    }
    void TearDown() override { Owner->Free(); }

    template <class T> T* Place()
    {
        auto* Control = new T(Form);
        // Owning and showing are separate relations: the constructor sets the owner, and only this
        // call puts the control into the form's window.
        Control->SetParentComponent(Form);
        return Control;
    }

    TComponent* Owner = nullptr;
    TForm* Form = nullptr;
};

TEST_F(ControlsTest, ALabelFitsItsTextWhateverTheOrderOfItsSettings)
{
    auto* Label = Place<TLabel>();
    EXPECT_TRUE(Label->AutoSize()) << "on by default";
    Label->SetBounds(5, 6, 500, 90); // a size given first ...
    Label->SetCaption("Developer");
    // The expected size is the widget's own hint instead of fixed numbers, so the test holds
    // whatever font the machine provides.
    const QSize Fitted = Label->Widget()->sizeHint();
    EXPECT_EQ(Label->Widget()->geometry(), QRect(QPoint(5, 6), Fitted));
    Label->SetWidth(3); // ... or afterwards gives way to the text
    EXPECT_EQ(Label->Width(), Fitted.width());

    Label->SetCaption("Developer page of the project");
    EXPECT_GT(Label->Width(), Fitted.width()) << "grows with its text";
    Label->SetFontHeight(30);
    EXPECT_EQ(Label->Height(), Label->Widget()->sizeHint().height()) << "and with its font";
}

TEST_F(ControlsTest, WithoutAutoSizeALabelKeepsItsBox)
{
    auto* Link = Place<TplURLLabel>();
    EXPECT_TRUE(Link->AutoSize());
    // Auto-sizing has to go off before the bounds are set; while it is on, the 556 x 34 box would
    // give way to the text, as in the test above.
    Link->SetAutoSize(false);
    Link->SetBounds(407, 221, 556, 34);
    Link->SetCaption("https://git.example.org/a/very/long/path/that/is/wider/than/the/box/itself");
    EXPECT_EQ(Link->Widget()->geometry(), QRect(407, 221, 556, 34));
}

TEST_F(ControlsTest, ACaptionIsShownAsItStandsNeverAsMarkup)
{
    auto* Label = Place<TLabel>();
    // Tags and an entity together would make a QLabel with its default format detection render
    // rich text, so the format has to be fixed to plain text.
    Label->SetCaption("<b>Bold</b> &amp; <a href=\"x\">link</a>");
    auto* Widget = static_cast<QLabel*>(Label->Widget());
    EXPECT_EQ(Widget->textFormat(), Qt::PlainText);
    EXPECT_EQ(Widget->text(), Label->Caption());
}

TEST_F(ControlsTest, AListShowsItsLinesInTheOrderAddedWithOneSelectable)
{
    auto* List = Place<TListBox>();
    // "zebra" goes in before "apple" so that a list that sorted its lines would be noticed.
    List->Items()->Add("zebra");
    EXPECT_EQ(List->Items()->Add("apple"), 1);
    List->Items()->Add(QString::fromUtf8("Qt 5 — “quoted” ©"));
    auto* Widget = static_cast<QListWidget*>(List->Widget());
    ASSERT_EQ(Widget->count(), 3);
    EXPECT_EQ(Widget->item(0)->text(), "zebra");
    EXPECT_EQ(Widget->item(1)->text(), "apple");
    EXPECT_EQ(Widget->item(2)->text(), QString::fromUtf8("Qt 5 — “quoted” ©"));
    EXPECT_EQ(List->Items()->Strings(1), "apple");
    // Three lines have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_THROW(List->Items()->Strings(3), Exception);
    EXPECT_EQ(Widget->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(Widget->isSortingEnabled());

    List->Items()->Clear();
    EXPECT_EQ(List->Items()->Count(), 0);
    EXPECT_EQ(Widget->count(), 0);
}

TEST_F(ControlsTest, OnlyTheListAndTheButtonTakeFocus)
{
    EXPECT_EQ(Place<TListBox>()->Widget()->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(Place<TButton>()->Widget()->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(Place<TLabel>()->Widget()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Place<TplURLLabel>()->Widget()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Place<TImage>()->Widget()->focusPolicy(), Qt::NoFocus);
    auto* Button = static_cast<QPushButton*>(Place<TButton>()->Widget());
    // In a QDialog a default or auto-default button is pressed by Enter even when another widget
    // has the focus; both properties have to be off to prevent that.
    EXPECT_FALSE(Button->isDefault());
    EXPECT_FALSE(Button->autoDefault());
}

TEST_F(ControlsTest, APictureIsDrawnAtItsOwnSizeFromTheTopLeftAndNeverStretched)
{
    QTemporaryDir Dir;
    QImage Small(4, 3, QImage::Format_RGB32);
    Small.fill(Qt::red);
    // One blue pixel in the bottom right corner makes the picture asymmetric, so a shifted,
    // mirrored or scaled drawing cannot match it.
    Small.setPixel(3, 2, qRgb(0, 0, 255));
    const QString Path = Dir.filePath("small.png");
    ASSERT_TRUE(Small.save(Path));

    auto* Image = Place<TImage>();
    Image->SetBounds(0, 0, 10, 8);
    Image->SetPicture(Path);
    const QImage Shown = Image->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Shown.size(), QSize(10, 8));
    EXPECT_TRUE(Shown.copy(0, 0, 4, 3) == Small) << "one to one at the top-left";
    // The picture covers columns 0 to 3 and rows 0 to 2 of a 10 x 8 control. Column 4 and row 3
    // are the first ones outside it, and stretching would have painted them red.
    EXPECT_NE(Shown.pixel(4, 0), qRgb(255, 0, 0)) << "not stretched to the right";
    EXPECT_NE(Shown.pixel(0, 3), qRgb(255, 0, 0)) << "nor down";
}

TEST_F(ControlsTest, APictureThatCannotBeLoadedIsAnErrorAndKeepsTheOldOne)
{
    auto* Image = Place<TImage>();
    Image->SetPicture(":/pictures/about/emblem.png");
    try {
        Image->SetPicture(":/pictures/about/missing.png");
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& E) {
        EXPECT_STREQ(E.what(), "the picture \":/pictures/about/missing.png\" cannot be loaded");
    }
    EXPECT_EQ(Image->Picture(), ":/pictures/about/emblem.png");
}

TEST_F(ControlsTest, AControlFreedEarlyTakesItsWidgetAndLeavesItsOwner)
{
    auto* Button = Place<TButton>();
    // A QPointer becomes null when its widget is destroyed, so the deletion can be checked without
    // touching freed memory.
    QPointer<QWidget> Widget = Button->Widget();
    ASSERT_EQ(Form->ComponentCount(), 1);
    Button->Free();
    EXPECT_EQ(Widget, nullptr);
    EXPECT_EQ(Form->ComponentCount(), 0);
}

TEST_F(ControlsTest, AControlWhoseWindowWentFirstLivesOnWithoutItsWidget)
{
    // Owned by Owner, placed on Form: freeing Form deletes the widget with the window.
    auto* Label = new TLabel(Owner);
    Label->SetParentComponent(Form);
    QPointer<QWidget> Widget = Label->Widget();
    Form->Free();
    // The fixture's pointer would dangle from here on. Owner still owns the label, which is why
    // the label survives the form.
    Form = nullptr;
    EXPECT_EQ(Widget, nullptr);
    EXPECT_FALSE(Label->HandleAllocated());
    EXPECT_EQ(Label->Parent(), nullptr);
    // These calls come after the widget has gone: the control has to accept them on its own and
    // hand the caption to the widget that Widget() returns next.
    Label->SetCaption("still works");
    Label->SetBounds(1, 2, 3, 4);
    Label->SetFontHeight(12);
    EXPECT_EQ(Label->Caption(), "still works");
    EXPECT_EQ(static_cast<QLabel*>(Label->Widget())->text(), "still works") << "a new widget";
    Label->Free(); // no second delete of the widget
}

TEST_F(ControlsTest, AHandlerMayFreeTheControlThatRaisedTheEvent)
{
    auto* Button = Place<TButton>();
    QPointer<QWidget> Widget = Button->Widget();
    // The handler frees the control while the button's click() is still on the stack. Deleting the
    // widget at once would return into a destroyed object, so the control leaves the form
    // immediately and the widget is only hidden and queued for deletion.
    Button->OnClick = TNotifyEvent([](TObject* Sender) { Sender->Free(); });
    static_cast<QPushButton*>(Widget.data())->click();
    EXPECT_EQ(Form->ComponentCount(), 0);
    ASSERT_NE(Widget, nullptr) << "the widget waits for its event to end";
    EXPECT_TRUE(Widget->isHidden());
    // No event loop runs in this test, so the queued deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Widget, nullptr);
}

TEST_F(ControlsTest, AControlGoesOnAFormOnly)
{
    auto* Label = new TLabel(Form);
    auto* Other = new TLabel(Form);
    Other->SetName("Other");
    // Other is a control like any other but not a form, so it is refused as a parent; Label stays
    // usable and is placed on the form next.
    EXPECT_THROW(Label->SetParentComponent(Other), EInvalidOperation);
    Label->SetParentComponent(Form);
    EXPECT_EQ(Label->Widget()->parentWidget(), Form->Window());
    Label->SetParentComponent(nullptr);
    EXPECT_EQ(Label->Widget()->parentWidget(), nullptr);
    // A widget without a parent would be a top-level window of its own if it were visible, so
    // taking a control off its form must hide it.
    EXPECT_FALSE(Label->Widget()->isVisible());
    // A widget made before its control was placed goes into the form's window with it.
    QWidget* Early = Label->Widget();
    Label->SetParentComponent(Form);
    EXPECT_EQ(Label->Widget(), Early);
    EXPECT_EQ(Early->parentWidget(), Form->Window());
    // Qt hides a widget when its parent changes, so it has to be shown again after the move.
    // isHidden() is tested because isVisible() stays false until the form itself is shown.
    EXPECT_FALSE(Early->isHidden());
}

TEST_F(ControlsTest, ScalingRoundsToWholePixels)
{
    struct Case {
        int Value, M, D, Expected;
    };
    // 949 * 96 / 125 is 728.83 and gives 729, while 7 * 96 / 125 is 5.38 and gives 5. Halves round
    // away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    for (const Case& C :
         {Case{949, 96, 125, 729}, Case{406, 96, 125, 312}, Case{7, 96, 125, 5},
          Case{125, 125, 125, 125}, Case{5, 1, 2, 3}, Case{-5, 1, 2, -3}, Case{0, 96, 125, 0}})
        EXPECT_EQ(ScalePixels(C.Value, C.M, C.D), C.Expected)
            << C.Value << "*" << C.M << "/" << C.D;
}

TEST_F(ControlsTest, ACorruptPictureBehindAValidHeaderIsReportedWhenTheWidgetIsMade)
{
    // Whole headers, cut-off pixels: the header is read when the picture is set, the pixels
    // when the widget is made (the form is shown, or the widget is asked for).
    QTemporaryDir Dir;
    for (const char* Format : {"PNG", "JPEG"}) {
        SCOPED_TRACE(Format);
        const QString Path = Dir.filePath(QString::fromLatin1(Format));
        ASSERT_TRUE(testsupport::WriteCutOffPicture(Path, Format, QSize(40, 30)));

        auto* Image = Place<TImage>();
        Image->SetPicture(Path);
        EXPECT_EQ(Image->Picture(), Path);
        EXPECT_FALSE(Image->HandleAllocated());
        const std::string Message = "the picture \"" + Path.toStdString() + "\" cannot be loaded";
        try {
            Form->Show();
            ADD_FAILURE() << "shown with a corrupt picture";
        } catch (const EInvalidGraphic& E) {
            EXPECT_EQ(E.what(), Message);
        }
        // The failed Show must leave the form hidden and the image without a half-made widget, so
        // that the attempts below start from the same state.
        EXPECT_FALSE(Form->Visible());
        EXPECT_FALSE(Image->HandleAllocated());
        // Nothing of a modal run is left behind: asking again fails the same way.
        EXPECT_THROW(Form->ShowModal(), EInvalidGraphic);
        EXPECT_THROW(Form->ShowModal(), EInvalidGraphic);
        EXPECT_FALSE(Form->Visible());
        // Otherwise the JPEG round would still have the PNG control on the form, and showing the
        // form could fail on that one with the wrong path in the message.
        Image->Free();
    }
}

} // namespace
