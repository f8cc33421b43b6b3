#pragma once

// Controls: components that own a widget placed on a form. Positions and sizes are pixels in the
// form's client area; a form created from a description lays them out again for its monitor's
// resolution (TForm::InitFromDescription), with ChangeScale.

#include "platform/component.h"
#include "platform/pictures.h"

#include <QString>
#include <QStringList>

class QColor;
class QEvent;
class QFont;
class QLabel;
class QListWidget;
class QWidget;
class QPushButton;

// Value * M / D rounded to the nearest whole pixel, halves away from zero: how sizes given at a
// resolution D are laid out at a resolution M.
int ScalePixels(int Value, int M, int D);

class TControl;

// What controls are placed on: a form. It holds the controls placed on it, in the order they
// were placed, and gives their widgets the window they go in.
class TCustomForm : public TComponent
{
    Q_OBJECT
public:
    explicit TCustomForm(TComponent* AOwner) : TComponent(AOwner) {}
    ~TCustomForm() override;

    // The toolkit window of the form, made when first needed.
    virtual QWidget* Window() const = 0;

    // Orders the focus chain of the controls on the form that have their widgets by their
    // TabOrder (equal values keep the order of placing). Controls call it when their TabOrder
    // changes or their widget is made.
    void UpdateTabOrder();

protected:
    // Makes the widget of every control on the form (before the form shows).
    void CreateControlWidgets();
    // Takes every control off the form; their widgets go with it. The form calls it before
    // its window goes.
    void RemoveControls();
    // Gives the focus to the first control in TabOrder that takes it and can have it, unless
    // the window has a focused widget already.
    void FocusFirstControl();

private:
    friend class TControl;
    // The controls in the focus chain (those that take focus and have their widgets), in
    // TabOrder; equal values keep the order of placing.
    QList<TControl*> TabChain() const;
    QList<TControl*> FControls;
};

// The common part of every control. The control owns its properties; its widget is made when
// first needed (its form is shown, or a caller asks for the widget or for something only the
// widget knows, such as the size of a control that fits its content) and is freed with the
// control, or when the control is taken off its form, which frees it before the form's window
// goes. A control without a widget keeps its properties and hands them to the next one.
class TControl : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)
    Q_PROPERTY(int FontHeight READ FontHeight WRITE SetFontHeight)
    Q_PROPERTY(TNotifyEvent OnClick MEMBER OnClick)
public:
    ~TControl() override;

    // Places the control on a form (its widget goes into the form's window); null takes it off
    // again. Any other parent raises EInvalidOperation.
    void SetParentComponent(TComponent* AParent) override;
    TCustomForm* Parent() const { return FParent; }
    bool HasParent() const override { return true; }

    int Left() const { return FLeft; }
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    int Top() const { return FTop; }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    // With AutoSize on, the size follows the content, which only the widget can measure: asking
    // for it makes the widget.
    int Width() const;
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    int Height() const;
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    // With AutoSize on, the size follows the content and the given size is overridden.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    // The place in the form's focus chain; only controls that take focus (TabStop) are in it.
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int Value);
    virtual bool TabStop() const { return false; }
    // The height of the characters in pixels; 0 is the default font. Must not be negative.
    int FontHeight() const { return FFontHeight; }
    void SetFontHeight(int Value);

    // Lays the control out again for a resolution of M where it was D: position, size and an
    // explicit font height are multiplied by M / D and rounded to whole pixels.
    virtual void ChangeScale(int M, int D);

    // The control's widget, made now when it has none yet (in its form's window when the
    // control is on one). Raises what making it raises (EInvalidGraphic for a picture whose
    // pixels cannot be decoded).
    QWidget* Widget() const;
    // Whether the widget has been made.
    bool HandleAllocated() const { return FWidget != nullptr; }

    TNotifyEvent OnClick;

protected:
    explicit TControl(TComponent* AOwner);

    // Makes the subclass's widget with the subclass's own properties (caption, picture, lines)
    // set; the control sets the common ones. Whatever it raises leaves the control without one.
    virtual QWidget* CreateWidget() const = 0;

    // Runs OnClick. The handler may free the control.
    virtual void Click();
    // Runs Click from inside an event of the widget, so that a handler that frees the control
    // does not delete the widget under the toolkit's feet.
    void ClickFromWidget();
    // Fits the size to the content; called whenever AutoSize is on, the widget exists and
    // something changed.
    virtual void AdjustSize() {}
    // Adds the control's own touches to the font it is about to set (underline, say).
    virtual void CustomizeFont(QFont& Font) const;
    // The left mouse button went down / up on the control.
    virtual void MouseDown() {}
    virtual void MouseUp() {}
    // Turns the left button's press and release over Target into MouseDown, MouseUp and Click.
    void WatchMouse(QWidget* Target) const;
    // Sets the size the content asks for (from AdjustSize).
    void SetContentSize(int AWidth, int AHeight);
    void UpdateFont();
    void UpdateAutoSize();

    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void HandleNeeded();
    void DestroyWidget();

    QWidget* FWidget = nullptr;
    TCustomForm* FParent = nullptr;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
    bool FAutoSize = false;
    int FTabOrder = 0;
    int FFontHeight = 0;
    bool FMouseDown = false;
    int FDispatching = 0; // > 0 while a handler runs from inside the widget's event
};

// A push button; a click (mouse, or Space while it has focus) runs OnClick. Never a default or
// cancel button.
class TButton : public TControl
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    Q_INVOKABLE explicit TButton(TComponent* AOwner);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    bool TabStop() const override { return true; }

protected:
    QWidget* CreateWidget() const override;

private:
    QString FCaption;
};

// A picture drawn at its own pixel size from the top-left corner of the control, clipped by the
// control's box: never stretched, centred or scaled, also not when the form is scaled (there are
// no Stretch, Center or Proportional settings; they are always off). Takes no focus.
class TImage : public TControl
{
    Q_OBJECT
    Q_PROPERTY(QString Picture READ Picture WRITE SetPicture)
public:
    Q_INVOKABLE explicit TImage(TComponent* AOwner);
    // The resource (or file) the picture comes from; empty for none. Setting it reads the
    // picture's header at once: a file that is missing or no picture raises EInvalidGraphic and
    // keeps the old one. The pixels are decoded when the widget is made; pixels that cannot be
    // decoded (a corrupt picture behind a valid header) raise EInvalidGraphic there, when the
    // form is shown or the widget is asked for.
    QString Picture() const { return FPicture.Path(); }
    void SetPicture(const QString& Value);

protected:
    QWidget* CreateWidget() const override;

private:
    TPictureFile FPicture;
};

// A line of plain text (never interpreted as markup). AutoSize is on by default: the box fits
// the text. Takes no focus.
class TLabel : public TControl
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    Q_INVOKABLE explicit TLabel(TComponent* AOwner);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);

protected:
    QWidget* CreateWidget() const override;
    void AdjustSize() override;
    // The widget, when it has been made.
    QLabel* Label() const;

private:
    QString FCaption;
};

// A label that shows a web address as a link: blue underlined text and a hand pointer; red while
// the left mouse button is held on it. A click hands exactly the caption to the desktop's
// handler for web addresses (QDesktopServices::openUrl, which does not wait) and examines no
// outcome; then OnClick runs. Takes no focus, so it opens only by the mouse.
class TplURLLabel : public TLabel
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TplURLLabel(TComponent* AOwner);

protected:
    QWidget* CreateWidget() const override;
    void Click() override;
    void CustomizeFont(QFont& Font) const override;
    void MouseDown() override;
    void MouseUp() override;
};

class TListBox;

// The lines of a list box.
class TListBoxStrings
{
public:
    explicit TListBoxStrings(TListBox* AListBox) : FListBox(AListBox) {}
    void Clear();
    // Appends a line; returns its index.
    int Add(const QString& S);
    int Count() const;
    // The line at Index; raises Exception when there is none.
    QString Strings(int Index) const;
    QStringList ToStringList() const;

private:
    TListBox* FListBox;
};

// A list of lines, unsorted, in which one line at a time can be selected. Takes focus. In a
// description its lines are "Items": ["...", "..."].
class TListBox : public TControl
{
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ ItemList WRITE SetItemList)
public:
    Q_INVOKABLE explicit TListBox(TComponent* AOwner);
    TListBoxStrings* Items() { return &FItems; }
    bool TabStop() const override { return true; }

    QStringList ItemList() const { return FItems.ToStringList(); }
    void SetItemList(const QStringList& Value);

protected:
    QWidget* CreateWidget() const override;

private:
    friend class TListBoxStrings;
    // The widget, when it has been made.
    QListWidget* List() const;
    QStringList FLines;
    TListBoxStrings FItems{this};
};
