#pragma once

// The form-description reader: builds a form's component tree from the description stored in
// the program under the form's class name in capitals.
//
// ## Where a description lives
//
// A JSON file beside the form's source, put into the program by a Qt resource file under the
// prefix /forms with the class name in capitals as alias, and read anew at every construction:
//
//     <qresource prefix="/forms"><file alias="TFORMMAIN">main_form.json</file></qresource>
//
// ## What a description holds
//
//     {
//       "class": "TFormMain",                 the form's own class name (required)
//       "name": "FormMain",                   the form's component name
//       "properties": { "Caption": "FormMain", "OnCreate": "FormCreate", "DesignTimePPI": 125 },
//       "components": [                       created in this order, depth first
//         { "class": "TTrayIcon", "name": "TrayIcon1",
//           "properties": { "PopUpMenu": "PopupMenu1", "OnClick": "TrayIcon1Click" } },
//         { "class": "TPopupMenu", "name": "PopupMenu1",
//           "components": [
//             { "class": "TMenuItem", "name": "MenuItem1",
//               "properties": { "Caption": "Game Mode On", "Enabled": false,
//                               "Bitmap": ":/pictures/menu/game-mode-on.bmp",
//                               "OnClick": "MenuItem1Click" } } ] }
//       ]
//     }
//
// Each object takes only the keys "class", "name", "properties" and "components"; any other key
// is an error. A component's "name" is a C++ identifier, unique among the form's components; it
// may be left out for a component that nothing refers to.
//
// ## Rules
//
// - Classes are looked up among the classes registered by name, and created with their
//   `Q_INVOKABLE explicit T(TComponent* AOwner)` constructor. A component class registers itself
//   in its source file with `TAVERLIN_REGISTER_CLASS(TTrayIcon)` (component.h). Every component is
//   owned by the form, however deeply it is nested. A form class itself needs no registering.
// - Placing: a nested component is placed in the one that encloses it with
//   `Child->SetParentComponent(Enclosing)` (a menu entry in its menu). A control (a component
//   whose HasParent is true) at the top of "components" is placed on the form with
//   `SetParentComponent(Form)`. A non-visual component at the top (tray icon, popup menu, image
//   list) lies directly in the form: its SetParentComponent is not called. A component is named
//   and placed before its properties are set, so it already knows its parent when they arrive;
//   its children come after them.
// - Properties are the Q_PROPERTYs of the class with the description's names. They are set in
//   the order of their names (a JSON object keeps no order), so a class's setters must not
//   depend on the order in which they are called. Values:
//     bool                  true / false
//     int                   a whole number in range
//     QString               a string; a picture is a string naming a resource
//                           (":/pictures/about/photo.jpg") whose header the component reads at
//                           once
//     QStringList           an array of strings (a list box's "Items")
//     QVariantList          an array of any values (arrays of arrays, numbers, strings)
//     an enum (Q_ENUM)      the enumerator's name: "bsDialog"
//     TNotifyEvent          the name of a handler of the form: "MenuItem1Click", which must be
//                           a `Q_INVOKABLE void MenuItem1Click(TObject* Sender)` (or a public
//                           slot) of the form's class
//     a component pointer   the name of a component of the form, or of the form itself (or
//                           null): "PopupMenu1"; set after the whole tree exists, so it may name
//                           a later component
//   Other property types cannot be set from a description. An Exception raised by a setter (a
//   picture that cannot be loaded, a negative size) becomes an EReadError naming the property.
//   A TNotifyEvent property is declared `Q_PROPERTY(TNotifyEvent OnClick MEMBER OnClick)`.
// - Published fields: when a component has been created, the form's Q_PROPERTY of the same name
//   is set to it, for example `Q_PROPERTY(TButton* ButtonClose MEMBER ButtonClose)`. A component
//   without such a property is still created and owned (FindComponent finds it). When the
//   component is freed early, TComponent sets the field back to null, and so every pointer
//   Q_PROPERTY of the other components of the form that referred to it (TComponent::
//   Notification). A class that keeps references elsewhere drops them in its Notification: the
//   removed component is being destroyed there and no longer casts to its class, so compare
//   addresses (`if (AComponent == FPopUpMenu)`), never qobject_cast it.
// - Names of components are compared without regard to case, as FindComponent does.
// - The form's own name: when the form's owner already holds another component of that name
//   (a second About dialog owned by the main form), the form is named "FormAbout_1",
//   "FormAbout_2", ... so that creating one more form never fails.
// - After reading, TForm::InitFromDescription sets the tab order, runs OnCreate and then scales
//   the form to its monitor; see forms.h. The controls and their properties: controls.h.
//
// ## Errors
//
// Every fault in a description raises EReadError with a message that starts with the resource
// name and names the thing, for example
//     Form description TFORMABOUT: unknown class "TButon" of the component "ButtonClose"
//     Form description TFORMABOUT: the property "Left" of TImage "Image1" cannot take 12.5: it
//     takes a whole number
// The faults: not valid JSON; top "class" not the form's class; an unknown key; an unknown
// class; a name that is not an identifier or that is used twice; an unknown or read-only
// property; a value that does not fit the property (what it takes is named); an unknown
// handler; a reference to a component that is not in the form or that is of the wrong
// class; a published field whose type does not fit the component; a component that cannot be
// placed where it is nested; a picture that cannot be loaded. The partly built form is freed by
// its creator (TForm::Create, TApplication::CreateForm).
//
// A missing description, with RequireDerivedFormResource true, raises EResNotFound with "Form
// resource TFormX not found. For resourceless forms CreateNew constructor must be used. See the
// global variable RequireDerivedFormResource."; with it false, a debug line is written and the
// form stays empty.

#include "platform/component.h" // the class registry, TAVERLIN_REGISTER_CLASS
#include "platform/exceptions.h"

#include <QByteArray>
#include <QString>

struct QMetaObject;

// A form description (or a value in it) is faulty.
class EReadError : public Exception
{
public:
    using Exception::Exception;
};

// The resource that holds the description of a form class: ":/forms/TFORMABOUT".
QString FormResourcePath(const QMetaObject* FormClass);

// Reads the description of Form's class into Form (see above). When there is none, raises
// EResNotFound if Required (RequireDerivedFormResource), else returns false.
bool ReadFormDescription(TComponent* Form, bool Required);

// Reads the given description text into Form. SourceName stands first in error messages.
void ReadFormDescription(TComponent* Form, const QByteArray& Description,
                         const QString& SourceName);
