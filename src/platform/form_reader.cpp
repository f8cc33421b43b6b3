/*
 * Builds a form's components from a JSON description and connects them to the form.
 * ReadFormDescription finds the text under the form's class name and hands it to a TFormReader,
 * which checks it, sets the form's own properties and walks the nested components. Each component
 * is created with the form as owner, named, bound to the form's field of that name, placed, given
 * its properties and then its children. Properties that refer to components by name wait in
 * FPending until the tree is complete. A fault ends the reading with an exception; what was
 * created by then stays with the form.
 */
#include "platform/form_reader.h"

#include "platform/component.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

QString ClassName(const QMetaObject* Meta)
{
    return QString::fromLatin1(Meta->className());
}

QString ClassName(const QObject* Object)
{
    return ClassName(Object->metaObject());
}

// The class of the components a property of type `T*` holds, or null when the property is not
// a pointer to a component.
const QMetaObject* ComponentClassOf(const QMetaProperty& Property)
{
    // For a TLabel* property this gives TLabel's class; a QString property ends at the flag test.
    // inherits is also true for TComponent itself, so a plain TComponent* counts.
    const int Type = Property.userType();
    if (!(QMetaType::typeFlags(Type) & QMetaType::PointerToQObject))
        return nullptr;
    const QMetaObject* Meta = QMetaType::metaObjectForType(Type);
    return (Meta != nullptr && Meta->inherits(&TComponent::staticMetaObject)) ? Meta : nullptr;
}

QString Quoted(const QString& Text)
{
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

// How a JSON value reads in a message.
QString Shown(const QJsonValue& Value)
{
    switch (Value.type()) {
    case QJsonValue::String:
        return Quoted(Value.toString());
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return Value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(Value.toDouble(), 'g', 17);
    default:
        return QStringLiteral("nothing");
    }
}

// A letter (A to Z, a to z) or an underscore, then letters, digits (0 to 9) and underscores;
// nothing else, not even a line feed at the end.
bool IsIdentifier(const QString& Name)
{
    // Compared by range, since QChar::isLetter would also accept accented letters and other
    // scripts. Names that pass are plain ASCII, so a later toLatin1 loses nothing.
    const auto IsLetter = [](QChar C) {
        return (C >= QLatin1Char('A') && C <= QLatin1Char('Z')) ||
               (C >= QLatin1Char('a') && C <= QLatin1Char('z')) || C == QLatin1Char('_');
    };
    const auto IsDigit = [](QChar C) { return C >= QLatin1Char('0') && C <= QLatin1Char('9'); };
    if (Name.isEmpty() || !IsLetter(Name.front()))
        return false;
    return std::all_of(Name.begin() + 1, Name.end(),
                       [&](QChar C) { return IsLetter(C) || IsDigit(C); });
}

// A property of type pointer-to-component whose value is a name, set once the tree exists.
struct PendingReference {
    // Becomes null if a setter frees the object in the meantime; ResolveReferences then skips the
    // entry.
    QPointer<QObject> Target;
    QMetaProperty Property;
    QString ComponentName;
    QString Where;
};

// One reader serves one description: Read does not clear FPending. It owns neither the form nor
// what it creates; the components belong to the form from their construction.
class TFormReader
{
public:
    TFormReader(TComponent* AForm, QString ASource) : FForm(AForm), FSource(std::move(ASource)) {}

    // The order matters. Class and keys are checked before the form is changed, the form's
    // properties come before its components, and references are resolved last, when the described
    // components exist.
    void Read(const QByteArray& Description)
    {
        QJsonParseError Error{};
        const QJsonDocument Document = QJsonDocument::fromJson(Description, &Error);
        if (Error.error != QJsonParseError::NoError)
            Fail(QStringLiteral("not a valid description: %1 at offset %2")
                     .arg(Error.errorString())
                     .arg(Error.offset));
        if (!Document.isObject())
            Fail(QStringLiteral("not a valid description: the top is not an object"));
        const QJsonObject Root = Document.object();
        CheckKeys(Root, QStringLiteral("the form"));

        const QString FormClass = ClassName(FForm);
        // A class that is missing or not a string gives an empty text, which matches no form. The
        // message then shows the value itself, so a missing one reads: describes the class
        // "nothing".
        const QString Class = Root.value(QLatin1String("class")).toString();
        if (Class != FormClass)
            Fail(QStringLiteral("describes the class %1, not %2")
                     .arg(Quoted(Class.isEmpty() ? Shown(Root.value(QLatin1String("class")))
                                                 : Class),
                          FormClass));

        const QString Name = ReadName(Root, QStringLiteral("the form"));
        // Kept as written, although the form may get a suffix. In a second form that becomes
        // Editor_1, a reference to Editor must still mean the form itself.
        FFormName = Name;
        if (!Name.isEmpty())
            FForm->SetName(FreeFormName(Name));

        SetProperties(FForm, Root.value(QLatin1String("properties")),
                      QStringLiteral("%1 %2").arg(FormClass, Quoted(Name)));
        ReadComponents(Root.value(QLatin1String("components")), nullptr);
        ResolveReferences();
    }

private:
    // Callers go on as if the checked condition holds, so this must not return. Components made
    // before the fault are not freed here; the form owns them.
    [[noreturn]] void Fail(const QString& Message) const
    {
        throw EReadError((FSource + QStringLiteral(": ") + Message).toStdString());
    }

    void CheckKeys(const QJsonObject& Object, const QString& Where) const
    {
        static const QStringList Known{QStringLiteral("class"), QStringLiteral("name"),
                                       QStringLiteral("properties"), QStringLiteral("components")};
        for (auto It = Object.begin(); It != Object.end(); ++It)
            if (!Known.contains(It.key()))
                Fail(QStringLiteral("unknown key %1 in %2 (known: class, name, properties, "
                                    "components)")
                         .arg(Quoted(It.key()), Where));
    }

    QString ReadName(const QJsonObject& Object, const QString& Where) const
    {
        const QJsonValue Value = Object.value(QLatin1String("name"));
        // A missing name is allowed and gives an empty one. A name that is present must be an
        // identifier, so null, a number and "" are all refused.
        if (Value.isUndefined())
            return QString();
        const QString Name = Value.toString();
        if (!Value.isString() || !IsIdentifier(Name))
            Fail(QStringLiteral("the name %1 of %2 is not an identifier").arg(Shown(Value), Where));
        return Name;
    }

    // The form's name, or that name with the first free suffix "_1", "_2", ... when its owner
    // holds another component of that name already.
    QString FreeFormName(const QString& Name) const
    {
        TComponent* Owner = FForm->Owner();
        const auto Taken = [&](const QString& Candidate) {
            if (Owner == nullptr)
                return false;
            TComponent* Other = Owner->FindComponent(Candidate);
            return Other != nullptr && Other != FForm;
        };
        QString Candidate = Name;
        // With Editor and Editor_1 taken, the tests run Editor, Editor_1, Editor_2 and the last is
        // returned. The form's own hold on a name does not count.
        for (int Suffix = 1; Taken(Candidate); ++Suffix)
            Candidate = Name + QStringLiteral("_") + QString::number(Suffix);
        return Candidate;
    }

    // Calls ReadComponent for each item, which calls this again for its children. The order of the
    // array is the order of placing, which decides the focus chain among controls of equal
    // TabOrder.
    void ReadComponents(const QJsonValue& Value, TComponent* Enclosing)
    {
        if (Value.isUndefined())
            return;
        const QString Where =
            Enclosing == nullptr ? QStringLiteral("the form") : Quoted(Enclosing->Name());
        if (!Value.isArray())
            Fail(QStringLiteral("\"components\" of %1 is not an array").arg(Where));
        for (const QJsonValue& Item : Value.toArray()) {
            if (!Item.isObject())
                Fail(QStringLiteral("a component in %1 is not an object").arg(Where));
            ReadComponent(Item.toObject(), Enclosing);
        }
    }

    void ReadComponent(const QJsonObject& Object, TComponent* Enclosing)
    {
        const QJsonValue ClassValue = Object.value(QLatin1String("class"));
        const QString Class = ClassValue.toString();
        const QString Name = ReadName(Object, QStringLiteral("a %1").arg(Class));
        const QString Where = QStringLiteral("%1 %2").arg(Class, Quoted(Name));
        CheckKeys(Object, Where);
        if (!ClassValue.isString())
            Fail(QStringLiteral("the component %1 has no class").arg(Quoted(Name)));
        const QMetaObject* Meta = FindClass(Class);
        if (Meta == nullptr)
            Fail(QStringLiteral("unknown class %1 of the component %2")
                     .arg(Quoted(Class), Quoted(Name)));
        // Tested before the new component takes the name. Nested components have the form as owner
        // too, so a name must be unique across all levels, while unnamed ones may repeat.
        if (!Name.isEmpty() && FForm->FindComponent(Name) != nullptr)
            Fail(QStringLiteral("the name %1 is used by two components").arg(Quoted(Name)));

        // Calls the invokable constructor through the meta-object. With the form as owner, the
        // component is freed with it even when a later step fails. Null comes back when no
        // constructor takes a TComponent*.
        QObject* Created = Meta->newInstance(Q_ARG(TComponent*, FForm));
        auto* Component = qobject_cast<TComponent*>(Created);
        if (Component == nullptr) {
            delete Created;
            Fail(QStringLiteral("the class %1 cannot be created").arg(Quoted(Class)));
        }
        // Set before BindField, which looks the field up by this name.
        Component->SetName(Name);
        BindField(Component);
        // Placed before its properties are set, so a setter that needs the widget gets it in the
        // form's window.
        Place(Component, Enclosing, Where);
        SetProperties(Component, Object.value(QLatin1String("properties")), Where);
        ReadComponents(Object.value(QLatin1String("components")), Component);
    }

    void Place(TComponent* Component, TComponent* Enclosing, const QString& Where) const
    {
        TComponent* Parent = Enclosing;
        // At the top level a control goes on the form and any other component is left unplaced.
        // When nested, both go through SetParentComponent, which may refuse: a TButton inside a
        // TImage fails, as TControl takes nothing but a TCustomForm.
        if (Parent == nullptr) {
            if (!Component->HasParent())
                return; // a non-visual component lies directly in the form
            Parent = FForm;
        }
        try {
            Component->SetParentComponent(Parent);
        } catch (const Exception& E) {
            Fail(QStringLiteral("%1 cannot be placed in %2: %3")
                     .arg(Where, Quoted(Parent->Name()), QString::fromStdString(E.Message())));
        }
    }

    // Sets the form's published field of the component's name to the component.
    void BindField(TComponent* Component) const
    {
        if (Component->Name().isEmpty())
            return;
        const QMetaObject* FormMeta = FForm->metaObject();
        // Inherited properties are found too: a component called Name meets TComponent's QString
        // property and is refused below, as that is no component pointer. No match means that the
        // form has no field for it.
        const int Index = FormMeta->indexOfProperty(Component->Name().toLatin1().constData());
        if (Index < 0)
            return;
        const QMetaProperty Field = FormMeta->property(Index);
        const QMetaObject* FieldClass = ComponentClassOf(Field);
        if (FieldClass == nullptr)
            Fail(QStringLiteral("the component %1 has the name of a property of %2 that is not a "
                                "published field")
                     .arg(Quoted(Component->Name()), ClassName(FForm)));
        // The field may be of a base class: a TLabel* field takes a TplURLLabel, but not a
        // TButton.
        if (!Component->metaObject()->inherits(FieldClass))
            Fail(QStringLiteral("the published field %1 of %2 is a %3*, but the component is a %4")
                     .arg(Quoted(Component->Name()), ClassName(FForm), ClassName(FieldClass),
                          ClassName(Component)));
        if (!Field.isWritable() || !Field.write(FForm, QVariant::fromValue<QObject*>(Component)))
            Fail(QStringLiteral("the published field %1 of %2 cannot be set")
                     .arg(Quoted(Component->Name()), ClassName(FForm)));
    }

    void SetProperties(QObject* Target, const QJsonValue& Value, const QString& Where)
    {
        if (Value.isUndefined())
            return;
        if (!Value.isObject())
            Fail(QStringLiteral("\"properties\" of %1 is not an object").arg(Where));
        const QJsonObject Properties = Value.toObject();
        // QJsonObject keeps its keys sorted, so properties are set in that order and not as
        // written: Height comes before Left, and Width after both.
        for (auto It = Properties.begin(); It != Properties.end(); ++It)
            SetProperty(Target, It.key(), It.value(), Where);
    }

    void SetProperty(QObject* Target, const QString& Name, const QJsonValue& Value,
                     const QString& Where)
    {
        const QMetaObject* Meta = Target->metaObject();
        const int Index = Meta->indexOfProperty(Name.toLatin1().constData());
        if (Index < 0)
            Fail(QStringLiteral("%1 has no property %2").arg(Where, Quoted(Name)));
        const QMetaProperty Property = Meta->property(Index);
        if (!Property.isWritable())
            Fail(QStringLiteral("the property %1 of %2 is read-only").arg(Quoted(Name), Where));
        const QString PropertyWhere =
            QStringLiteral("the property %1 of %2").arg(Quoted(Name), Where);

        // null can be written at once. A name has to wait, because the component may stand further
        // down in the description and not exist yet.
        if (ComponentClassOf(Property) != nullptr) {
            if (Value.isNull()) {
                Write(Target, Property, QVariant::fromValue<QObject*>(nullptr), PropertyWhere);
                return;
            }
            if (!Value.isString())
                Mismatch(Value, QStringLiteral("the name of a component"), PropertyWhere);
            FPending.append({Target, Property, Value.toString(), PropertyWhere});
            return;
        }
        // A handler needs no waiting: it is a method of the form, so it can be looked up now. An
        // event that comes back empty ends the reading.
        if (Property.userType() == qMetaTypeId<TNotifyEvent>()) {
            if (!Value.isString())
                Mismatch(Value, QStringLiteral("the name of a handler of %1").arg(ClassName(FForm)),
                         PropertyWhere);
            const TNotifyEvent Handler(FForm, Value.toString().toLatin1().constData());
            if (!Handler)
                Fail(QStringLiteral("%1 names the handler %2, but %3 has no method "
                                    "%4(TObject* Sender)")
                         .arg(PropertyWhere, Quoted(Value.toString()), ClassName(FForm),
                              Value.toString()));
            Write(Target, Property, QVariant::fromValue(Handler), PropertyWhere);
            return;
        }
        Write(Target, Property, Convert(Property, Value, PropertyWhere), PropertyWhere);
    }

    [[noreturn]] void Mismatch(const QJsonValue& Value, const QString& Expected,
                               const QString& Where) const
    {
        Fail(QStringLiteral("%1 cannot take %2: it takes %3").arg(Where, Shown(Value), Expected));
    }

    QVariant Convert(const QMetaProperty& Property, const QJsonValue& Value, const QString& Where)
    {
        // Tested before the switch, because an enum property can report int as its type and would
        // then accept a bare number in place of a key.
        if (Property.isEnumType()) {
            const QMetaEnum Enum = Property.enumerator();
            QStringList Keys;
            for (int I = 0; I < Enum.keyCount(); ++I)
                Keys.append(QString::fromLatin1(Enum.key(I)));
            const QString Expected =
                QStringLiteral("one of %1").arg(Keys.join(QStringLiteral(", ")));
            if (!Value.isString())
                Mismatch(Value, Expected, Where);
            bool Ok = false;
            const QByteArray Key = Value.toString().toLatin1();
            const int Number = Enum.keyToValue(Key.constData(), &Ok);
            if (!Ok)
                Mismatch(Value, Expected, Where);
            return QVariant(Number);
        }
        switch (Property.userType()) {
        case QMetaType::Bool:
            if (!Value.isBool())
                Mismatch(Value, QStringLiteral("true or false"), Where);
            return Value.toBool();
        case QMetaType::Int: {
            // JSON numbers are doubles. 7.0 is taken as 7, 2.5 fails since its floor is 2, and
            // 2147483648 fails as one more than the largest 32-bit int. The range is tested before
            // the cast, which is undefined for values that do not fit.
            const double Number = Value.toDouble();
            if (!Value.isDouble() || std::floor(Number) != Number ||
                Number < std::numeric_limits<int>::min() ||
                Number > std::numeric_limits<int>::max())
                Mismatch(Value, QStringLiteral("a whole number"), Where);
            return int(Number);
        }
        case QMetaType::QString:
            if (!Value.isString())
                Mismatch(Value, QStringLiteral("a string"), Where);
            return Value.toString();
        case QMetaType::QStringList: {
            QStringList Strings;
            if (Value.isArray())
                for (const QJsonValue& Item : Value.toArray()) {
                    if (!Item.isString())
                        Mismatch(Value, QStringLiteral("an array of strings"), Where);
                    Strings.append(Item.toString());
                }
            else
                Mismatch(Value, QStringLiteral("an array of strings"), Where);
            return Strings;
        }
        case QMetaType::QVariantList:
            if (!Value.isArray())
                Mismatch(Value, QStringLiteral("an array"), Where);
            return Value.toArray().toVariantList();
        default:
            Fail(QStringLiteral("%1 is of the type %2, which a description cannot set")
                     .arg(Where, QString::fromLatin1(Property.typeName())));
        }
    }

    // Writes through the property's setter; what the setter raises (a picture that cannot be
    // loaded, say) is reported with the place.
    void Write(QObject* Target, const QMetaProperty& Property, const QVariant& Value,
               const QString& Where) const
    {
        // write gives false when the value cannot be converted to the property's type; a setter
        // that refuses it raises instead. Both become an error that names the place, while
        // exceptions not derived from Exception pass through.
        bool Written = false;
        try {
            Written = Property.write(Target, Value);
        } catch (const Exception& E) {
            Fail(QStringLiteral("%1: %2").arg(Where, QString::fromStdString(E.Message())));
        }
        if (!Written)
            Fail(QStringLiteral("%1 cannot be set").arg(Where));
    }

    void ResolveReferences()
    {
        for (const PendingReference& Reference : FPending) {
            if (Reference.Target == nullptr)
                continue;
            // The form is not among its own components, so its name is compared first, as the
            // description gives it and without regard to case.
            TComponent* Found = Reference.ComponentName.compare(FFormName, Qt::CaseInsensitive) == 0
                                    ? FForm
                                    : FForm->FindComponent(Reference.ComponentName);
            if (Found == nullptr)
                Fail(QStringLiteral("%1 refers to %2, which is no component of the form")
                         .arg(Reference.Where, Quoted(Reference.ComponentName)));
            // Never null, since SetProperty queues just the properties for which this gives a
            // class.
            const QMetaObject* Wanted = ComponentClassOf(Reference.Property);
            if (!Found->metaObject()->inherits(Wanted))
                Fail(QStringLiteral("%1 refers to %2, a %3, where it takes a %4")
                         .arg(Reference.Where, Quoted(Reference.ComponentName), ClassName(Found),
                              ClassName(Wanted)));
            Write(Reference.Target, Reference.Property, QVariant::fromValue<QObject*>(Found),
                  Reference.Where);
        }
    }

    TComponent* FForm;
    QString FSource;
    QString FFormName;
    QList<PendingReference> FPending;
};

} // namespace

QString FormResourcePath(const QMetaObject* FormClass)
{
    // A form class TMainForm gives :/forms/TMAINFORM, a path in Qt's resource system. Lookup there
    // is case-sensitive, so the resource has to be named in capitals.
    return QStringLiteral(":/forms/") + ClassName(FormClass).toUpper();
}

// Returns false in one case, a missing description that is not required; other failures raise. The
// class comes from the object itself, so a call from a base class constructor would look for the
// base's description, as the derived part does not exist yet.
bool ReadFormDescription(TComponent* Form, bool Required)
{
    const QString Path = FormResourcePath(Form->metaObject());
    QFile File(Path);
    if (!File.exists()) {
        const QString Class = ClassName(Form);
        if (Required)
            throw EResNotFound(QStringLiteral("Form resource %1 not found. For resourceless forms "
                                              "CreateNew constructor must be used. See the global "
                                              "variable RequireDerivedFormResource.")
                                   .arg(Class)
                                   .toStdString());
        qDebug().noquote() << "Form resource" << Class << "not found; the form stays empty";
        return false;
    }
    if (!File.open(QIODevice::ReadOnly))
        throw EReadError(
            (Path + QStringLiteral(": cannot be read: ") + File.errorString()).toStdString());
    ReadFormDescription(Form, File.readAll(),
                        QStringLiteral("Form description ") + ClassName(Form).toUpper());
    return true;
}

void ReadFormDescription(TComponent* Form, const QByteArray& Description, const QString& SourceName)
{
    TFormReader(Form, SourceName).Read(Description);
}
