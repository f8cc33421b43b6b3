/*
 * Implements the components that stand on a form, each split into properties kept in the control
 * and a Qt widget made from them on demand. Widget() leads through HandleNeeded to the subclass's
 * CreateWidget, then puts the result in the form's window and applies bounds and font. Setters
 * update the stored value and touch the widget just when one exists. Mouse input comes back
 * through eventFilter or QPushButton's clicked signal and ends in ClickFromWidget, which counts
 * running handlers so that DestroyWidget can put off the deletion. Form and control refer to each
 * other; SetParentComponent changes both ends.
 */
#include "platform/controls.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <cmath>

TAVERLIN_REGISTER_CLASS(TButton)
TAVERLIN_REGISTER_CLASS(TImage)
TAVERLIN_REGISTER_CLASS(TLabel)
TAVERLIN_REGISTER_CLASS(TplURLLabel)
TAVERLIN_REGISTER_CLASS(TListBox)

int ScalePixels(int Value, int M, int D)
{
    // The product is formed in double, so a large Value times M cannot overflow an int on the way.
    // With M 120 and D 96, 13 gives 16.25 and so 16, while -10 gives -12.5 and so -13. D must not
    // be 0.
    return int(std::lround(double(Value) * M / D));
}

// ---- TCustomForm -----------------------------------------------------------------------------

TCustomForm::~TCustomForm()
{
    // The derived form is already gone, so Window() cannot be called; taking controls off does
    // without it. A control freed after FControls would still reach for that list.
    RemoveControls();
}

void TCustomForm::RemoveControls()
{
    // Each pass shortens FControls, since SetParentComponent(nullptr) removes the control from it;
    // a loop over the list itself would have its elements taken away underneath.
    while (!FControls.isEmpty())
        FControls.last()->SetParentComponent(nullptr);
}

void TCustomForm::CreateControlWidgets()
{
    for (TControl* Control : FControls)
        Control->Widget();
    UpdateTabOrder();
}

QList<TControl*> TCustomForm::TabChain() const
{
    QList<TControl*> Chain;
    for (TControl* Control : FControls)
        if (Control->TabStop() && Control->HandleAllocated())
            Chain.append(Control);
    // With TabOrder 2, 0, 0 for controls placed as A, B, C the chain becomes B, C, A: the sort
    // must be stable to keep B before C.
    std::stable_sort(Chain.begin(), Chain.end(), [](const TControl* A, const TControl* B) {
        return A->TabOrder() < B->TabOrder();
    });
    return Chain;
}

void TCustomForm::UpdateTabOrder()
{
    const QList<TControl*> Chain = TabChain();
    for (int I = 1; I < Chain.size(); ++I)
        QWidget::setTabOrder(Chain[I - 1]->Widget(), Chain[I]->Widget());
}

void TCustomForm::FocusFirstControl()
{
    if (Window()->focusWidget() != nullptr)
        return;
    const QList<TControl*> Chain = TabChain();
    if (!Chain.isEmpty())
        Chain.first()->Widget()->setFocus(Qt::TabFocusReason);
}

// ---- TControl --------------------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl()
{
    // For a placed control this frees the widget and clears the form's entry. DestroyWidget then
    // serves a control that has a widget but no form.
    SetParentComponent(nullptr);
    DestroyWidget();
}

QWidget* TControl::Widget() const
{
    if (FWidget == nullptr)
        const_cast<TControl*>(this)->HandleNeeded();
    return FWidget;
}

void TControl::HandleNeeded()
{
    // If CreateWidget raises, FWidget is still null and the next request tries again. FWidget must
    // be set before UpdateFont, which leaves the font alone without a widget.
    QWidget* Made = CreateWidget();
    FWidget = Made;
    if (FParent != nullptr)
        Made->setParent(FParent->Window());
    // Comes after setParent, which moves a widget to its parent's top-left corner. UpdateFont
    // follows, because with AutoSize on it measures the content and replaces the size set here.
    Made->setGeometry(FLeft, FTop, FWidth, FHeight);
    UpdateFont();
    // A widget without a parent would become a window of its own.
    if (FParent != nullptr) {
        Made->show();
        FParent->UpdateTabOrder();
    }
}

void TControl::DestroyWidget()
{
    if (FWidget == nullptr)
        return;
    QWidget* Gone = FWidget;
    // Cleared first, so HandleAllocated() is false while the widget goes. A press left in
    // FMouseDown would let a release on the next widget count as a click.
    FWidget = nullptr;
    FMouseDown = false;
    if (FDispatching > 0) {
        // Freed by a handler that runs inside one of the widget's events: the toolkit still
        // works with the widget, so it goes once the event is done.
        Gone->hide();
        // Cut from the form's window, whose own deletion would otherwise take the widget along
        // before its event is done.
        Gone->setParent(nullptr);
        Gone->deleteLater();
    } else {
        delete Gone;
    }
}

void TControl::SetParentComponent(TComponent* AParent)
{
    if (AParent == nullptr) {
        if (FParent != nullptr) {
            DestroyWidget(); // it lives in the form's window
            FParent->FControls.removeOne(this);
            FParent = nullptr;
        }
        return;
    }
    auto* Form = qobject_cast<TCustomForm*>(AParent);
    if (Form == nullptr)
        throw EInvalidOperation(
            QStringLiteral("%1 %2 cannot be placed inside %3")
                .arg(QString::fromLatin1(metaObject()->className()), Name(), AParent->Name())
                .toStdString());
    if (Form == FParent)
        return;
    // Leaving another form frees the widget, so the branch below serves a control that had a
    // widget but no form. A missing widget is not made here; that waits for Widget().
    SetParentComponent(nullptr);
    FParent = Form;
    Form->FControls.append(this);
    if (FWidget != nullptr) { // made before the control was placed
        FWidget->setParent(Form->Window());
        FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
        FWidget->show();
        Form->UpdateTabOrder();
    }
}

int TControl::Width() const
{
    if (FAutoSize)
        Widget();
    return FWidth;
}

int TControl::Height() const
{
    if (FAutoSize)
        Widget();
    return FHeight;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    if (AWidth < 0 || AHeight < 0)
        throw Exception("Width and Height must not be negative");
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    if (FWidget != nullptr)
        FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    UpdateAutoSize();
}

// Bypasses SetBounds, which ends in UpdateAutoSize and would come back here through AdjustSize
// without end.
void TControl::SetContentSize(int AWidth, int AHeight)
{
    FWidth = AWidth;
    FHeight = AHeight;
    if (FWidget != nullptr)
        FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAutoSize(bool Value)
{
    FAutoSize = Value;
    UpdateAutoSize();
}

void TControl::SetTabOrder(int Value)
{
    FTabOrder = Value;
    if (FParent != nullptr)
        FParent->UpdateTabOrder();
}

void TControl::SetFontHeight(int Value)
{
    if (Value < 0)
        throw Exception("FontHeight must not be negative");
    FFontHeight = Value;
    UpdateFont();
}

void TControl::ChangeScale(int M, int D)
{
    FLeft = ScalePixels(FLeft, M, D);
    FTop = ScalePixels(FTop, M, D);
    FWidth = ScalePixels(FWidth, M, D);
    FHeight = ScalePixels(FHeight, M, D);
    // 0 stands for the default font and is left alone. A small explicit height must not round down
    // to it: 1 at M 96 and D 240 gives 0.4, which rounds to 0 and is raised to 1.
    if (FFontHeight > 0)
        FFontHeight = std::max(1, ScalePixels(FFontHeight, M, D));
    if (FWidget != nullptr)
        FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    UpdateFont();
}

void TControl::Click()
{
    OnClick(this);
}

void TControl::ClickFromWidget()
{
    // Becomes null when the handler frees this control, whose count must then not be touched. It
    // is a count because a handler can run an event loop in which another click arrives.
    QPointer<TControl> Self(this);
    ++FDispatching;
    Click();
    if (Self != nullptr)
        --FDispatching;
}

void TControl::CustomizeFont(QFont&) const {}

void TControl::UpdateFont()
{
    if (FWidget != nullptr) {
        // Only what is set here is the control's own; the rest comes from the form.
        QFont Font;
        if (FFontHeight > 0)
            Font.setPixelSize(FFontHeight);
        CustomizeFont(Font);
        FWidget->setFont(Font);
    }
    UpdateAutoSize();
}

void TControl::UpdateAutoSize()
{
    // Without a widget there is nothing to measure yet; the widget is measured when it is made.
    if (FAutoSize && FWidget != nullptr)
        AdjustSize();
}

void TControl::WatchMouse(QWidget* Target) const
{
    Target->installEventFilter(const_cast<TControl*>(this));
}

bool TControl::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::MouseButtonPress && Event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* Mouse = static_cast<QMouseEvent*>(Event);
    if (Mouse->button() != Qt::LeftButton)
        return false;
    if (Event->type() == QEvent::MouseButtonPress) {
        FMouseDown = true;
        MouseDown();
        return false;
    }
    // The second press of a double click comes as MouseButtonDblClick, which is not handled here,
    // so its release ends at this test: a double click gives one click.
    if (!FMouseDown)
        return false;
    // MouseUp runs for a release outside as well, which ends the pressed look; the click needs a
    // release inside. In a target 50 pixels wide, x from 0 to 49 is inside.
    FMouseDown = false;
    MouseUp();
    const auto* Target = static_cast<QWidget*>(Watched);
    if (Target->rect().contains(Mouse->pos()))
        ClickFromWidget(); // may free this control; nothing of it is used afterwards
    return false;
}

// ---- TButton ---------------------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {}

QWidget* TButton::CreateWidget() const
{
    auto* Button = new QPushButton(FCaption);
    Button->setAutoDefault(false);
    Button->setDefault(false);
    Button->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(Button, &QPushButton::clicked, this,
                     [this] { const_cast<TButton*>(this)->ClickFromWidget(); });
    return Button;
}

void TButton::SetCaption(const QString& Value)
{
    FCaption = Value;
    if (HandleAllocated())
        static_cast<QPushButton*>(Widget())->setText(Value);
}

// ---- TImage ----------------------------------------------------------------------------------

namespace
{
class TPictureWidget : public QWidget
{
public:
    QPixmap Picture;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter Painter(this); // clips to the widget
        Painter.drawPixmap(0, 0, Picture);
    }
};
} // namespace

TImage::TImage(TComponent* AOwner) : TControl(AOwner) {}

namespace
{
QPixmap Decoded(const TPictureFile& File)
{
    if (File.Empty())
        return QPixmap();
    QPixmap Pixels = QPixmap::fromImage(File.Decode());
    // At a ratio of 2 a picture 64 pixels wide would be drawn over 32 units; 1.0 keeps one picture
    // pixel to one unit.
    Pixels.setDevicePixelRatio(1.0);
    return Pixels;
}
} // namespace

void TImage::SetPicture(const QString& Value)
{
    // Reading and decoding both come before anything is replaced: if either raises, FPicture and
    // the picture on screen stay as they were.
    TPictureFile Read;
    if (!Value.isEmpty())
        Read = TPictureFile(Value);
    if (HandleAllocated()) {
        // Shown already: the new pixels are needed now.
        auto* Target = static_cast<TPictureWidget*>(Widget());
        Target->Picture = Decoded(Read);
        Target->update();
    }
    FPicture = Read;
}

QWidget* TImage::CreateWidget() const
{
    const QPixmap Pixels = Decoded(FPicture); // before the widget, which a failure leaves unmade
    auto* Target = new TPictureWidget;
    Target->Picture = Pixels;
    Target->setFocusPolicy(Qt::NoFocus);
    WatchMouse(Target);
    return Target;
}

// ---- TLabel ----------------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner)
{
    SetAutoSize(true);
}

QWidget* TLabel::CreateWidget() const
{
    auto* Made = new QLabel;
    Made->setTextFormat(Qt::PlainText);
    Made->setText(FCaption);
    Made->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Made->setFocusPolicy(Qt::NoFocus);
    WatchMouse(Made);
    return Made;
}

QLabel* TLabel::Label() const
{
    return HandleAllocated() ? static_cast<QLabel*>(Widget()) : nullptr;
}

void TLabel::SetCaption(const QString& Value)
{
    FCaption = Value;
    if (Label() != nullptr)
        Label()->setText(Value);
    UpdateAutoSize();
}

void TLabel::AdjustSize()
{
    const QSize Size = Label()->sizeHint();
    SetContentSize(Size.width(), Size.height());
}

// ---- TplURLLabel -----------------------------------------------------------------------------

namespace
{
void SetTextColor(QWidget* Label, const QColor& Color)
{
    if (Label == nullptr)
        return;
    QPalette Palette = Label->palette();
    Palette.setColor(QPalette::WindowText, Color);
    Label->setPalette(Palette);
}
} // namespace

TplURLLabel::TplURLLabel(TComponent* AOwner) : TLabel(AOwner) {}

QWidget* TplURLLabel::CreateWidget() const
{
    QWidget* Made = TLabel::CreateWidget();
    Made->setCursor(Qt::PointingHandCursor);
    // The widget is passed directly: FWidget is not set until CreateWidget has returned, so
    // Label() would still give null.
    SetTextColor(Made, Qt::blue);
    return Made;
}

void TplURLLabel::Click()
{
    // Handed over as it stands; the desktop's handler runs on its own and its outcome is not
    // looked at.
    QDesktopServices::openUrl(QUrl(Caption()));
    // Comes last, because OnClick may free this label.
    TLabel::Click();
}

void TplURLLabel::CustomizeFont(QFont& Font) const
{
    Font.setUnderline(true);
}

void TplURLLabel::MouseDown()
{
    SetTextColor(Label(), Qt::red);
}

void TplURLLabel::MouseUp()
{
    SetTextColor(Label(), Qt::blue);
}

// ---- TListBox --------------------------------------------------------------------------------

void TListBoxStrings::Clear()
{
    // FLines is the lasting copy and the widget's rows mirror it in the same order, so each change
    // is made to both.
    FListBox->FLines.clear();
    if (FListBox->List() != nullptr)
        FListBox->List()->clear();
}

int TListBoxStrings::Add(const QString& S)
{
    FListBox->FLines.append(S);
    if (FListBox->List() != nullptr)
        FListBox->List()->addItem(S);
    return FListBox->FLines.size() - 1;
}

int TListBoxStrings::Count() const
{
    return FListBox->FLines.size();
}

QString TListBoxStrings::Strings(int Index) const
{
    if (Index < 0 || Index >= FListBox->FLines.size())
        throw Exception(QStringLiteral("List index (%1) out of bounds").arg(Index).toStdString());
    return FListBox->FLines.at(Index);
}

QStringList TListBoxStrings::ToStringList() const
{
    return FListBox->FLines;
}

TListBox::TListBox(TComponent* AOwner) : TControl(AOwner) {}

QWidget* TListBox::CreateWidget() const
{
    auto* Made = new QListWidget;
    Made->setSelectionMode(QAbstractItemView::SingleSelection);
    Made->setSortingEnabled(false);
    Made->setFocusPolicy(Qt::StrongFocus);
    Made->addItems(FLines);
    // Mouse events of a list reach its viewport, so a press on a scroll bar does not count as a
    // click on the control.
    WatchMouse(Made->viewport());
    return Made;
}

QListWidget* TListBox::List() const
{
    return HandleAllocated() ? static_cast<QListWidget*>(Widget()) : nullptr;
}

void TListBox::SetItemList(const QStringList& Value)
{
    FItems.Clear();
    for (const QString& Line : Value)
        FItems.Add(Line);
}
