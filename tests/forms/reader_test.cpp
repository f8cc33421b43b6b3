// The form-description reader: what a description builds, and the errors of faulty ones.
#include "test_forms.h"

#include "platform/application.h"
#include "platform/form_reader.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Owns what a test creates and frees it at the end, also when the test fails.
class ReaderTest : public ::testing::Test
{
protected:
    // A fresh owner for each test, so component counts start at 0 and form names start without a
    // number. With the flag on, a form class without a description raises EResNotFound; the test
    // that wants an empty form turns it off itself.
    void SetUp() override
    {
        Owner = new TComponent(nullptr);
        Owner->SetName("Owner");
        RequireDerivedFormResource = true;
    }
    void TearDown() override
    {
        Owner->Free();
        // The flag and the exception handler are globals of the process and would carry over into
        // the next test. The handler set in the OnCreate test also refers to a local vector of
        // that test.
        RequireDerivedFormResource = false;
        SetExceptionHandler(nullptr);
    }

    // Reads Description into a fresh form; returns the message of the error it raised.
    std::string ReadError(const char* Description)
    {
        // Created with new and not with TForm::Create, which would build the form from its own
        // description before the given text could be read into it.
        auto* Form = new TFormReaderTest(Owner);
        std::string Message;
        try {
            ReadFormDescription(Form, QByteArray(Description),
                                QStringLiteral("Form description T"));
        } catch (const EReadError& E) {
            // EReadError is the one type caught; another exception passes through and fails the
            // test. An empty result therefore means that the read raised no error.
            Message = E.what();
        }
        // Reached with and without a read error, so a test can call this in a loop without piling
        // up forms in Owner. After another exception the form is left to TearDown.
        Form->Free();
        return Message;
    }

    TComponent* Owner = nullptr;
};

TEST_F(ReaderTest, BuildsEveryComponentOwnedByTheFormInDescriptionOrder)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);

    EXPECT_EQ(Form->Owner(), Owner);
    EXPECT_EQ(Form->Name(), "FormReaderTest");
    // The list is flat and depth-first: Container1 is followed at once by Entry1, Entry2 and
    // Unbound, the three entries nested in it.
    const QStringList Expected{"Holder1",    "Button1", "Label1", "ListBox1",
                               "Container1", "Entry1",  "Entry2", "Unbound"};
    ASSERT_EQ(Form->ComponentCount(), Expected.size());
    for (int I = 0; I < Expected.size(); ++I) {
        EXPECT_EQ(Form->Components(I)->Name(), Expected[I]);
        EXPECT_EQ(Form->Components(I)->Owner(), Form) << "nested or not, the form owns it";
    }
    // Published fields are bound by name; a component without a field is still there.
    EXPECT_EQ(Form->Button1, Form->FindComponent("Button1"));
    EXPECT_EQ(Form->Label1, Form->FindComponent("Label1"));
    EXPECT_EQ(Form->ListBox1, Form->FindComponent("ListBox1"));
    EXPECT_EQ(Form->Holder1, Form->FindComponent("Holder1"));
    EXPECT_EQ(Form->Entry2, Form->FindComponent("Entry2"));
    EXPECT_NE(Form->FindComponent("Unbound"), nullptr);
    // Nested components are placed in the enclosing one, in order; controls on the form.
    ASSERT_EQ(Form->Container1->Entries.size(), 3);
    EXPECT_EQ(Form->Container1->Entries[0], Form->Entry1);
    EXPECT_EQ(Form->Container1->Entries[1], Form->Entry2);
    EXPECT_EQ(Form->Button1->Parent(), Form);
    EXPECT_EQ(Form->Button1->Widget()->parentWidget(), Form->Window());
    EXPECT_FALSE(Form->Visible());
}

TEST_F(ReaderTest, SetsPropertiesOfEveryKind)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);
    TTestHolder* Holder = Form->Holder1;

    EXPECT_EQ(Form->Caption(), "Reader test");
    EXPECT_EQ(Form->ClientWidth(), 400);
    EXPECT_EQ(Form->Plain, 7);
    // Holder1 comes first in the description and Container1 fifth, so the name cannot be looked up
    // until the components after Holder1 exist.
    EXPECT_EQ(Holder->Container, Form->Container1) << "a reference to a later component";
    EXPECT_EQ(Holder->Anything, Form) << "a reference to the form itself";
    EXPECT_EQ(Holder->Lines, QStringList({"one", "two"}));
    // An untyped list may mix a number, a string and a boolean. A list of strings refuses that, as
    // the case NumberInStringList shows.
    EXPECT_EQ(Holder->Values, QVariantList({1.0, "two", true}));
    EXPECT_EQ(Holder->Count, -3);
    EXPECT_TRUE(Holder->Active);
    EXPECT_EQ(Holder->Kind, TTestHolder::kdSecond);
    EXPECT_EQ(Holder->Hint, QString::fromUtf8("Grüße ✓"));
    EXPECT_EQ(Form->Entry1->Caption, "First");
    EXPECT_EQ(Form->ListBox1->ItemList(), QStringList({"b", "a", "c"}));
    EXPECT_EQ(Form->Button1->Left(), 10);
    // Left, Top, Width and Height must reach the widget as well as the component: the 10 of Left()
    // is the x of this rectangle.
    EXPECT_EQ(Form->Button1->Widget()->geometry(), QRect(10, 20, 100, 30));
}

TEST_F(ReaderTest, BindsHandlersByNameAndRunsOnCreateWithTheTreeComplete)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);

    // FormCreate recorded these three values while it ran, since the state at that moment cannot
    // be seen afterwards. VisibleAtCreate starts as true, so the last check also fails if the
    // handler never ran.
    EXPECT_EQ(Form->CreateCalls, 1);
    EXPECT_TRUE(Form->TreeCompleteAtCreate);
    EXPECT_FALSE(Form->VisibleAtCreate);

    // click() sends the toolkit's own clicked signal, so this tests the whole path from the widget
    // to Button1Click. Entry1 has no widget, so the test calls its event directly and hands over
    // the sender itself.
    static_cast<QPushButton*>(Form->Button1->Widget())->click();
    Form->Entry1->OnClick(Form->Entry1);
    ASSERT_EQ(Form->Clicks.size(), 2);
    EXPECT_EQ(Form->Clicks[0], Form->Button1) << "Sender is the component that raised the event";
    EXPECT_EQ(Form->Clicks[1], Form->Entry1);
    EXPECT_FALSE(Form->Entry2->OnClick) << "no handler in the description";
}

TEST_F(ReaderTest, AComponentFreedEarlyIsDroppedByItsFieldItsEnclosingOneAndItsSiblings)
{
    auto* Form = TForm::Create<TFormReaderTest>(Owner);
    // Entry1 is held by a field of the form and by the list of Container1. Both are plain pointers
    // that would dangle if nothing cleared them on destruction.
    Form->Entry1->Free();
    EXPECT_EQ(Form->Entry1, nullptr);
    EXPECT_EQ(Form->Container1->Entries.size(), 2);
    // Eight components less Entry1 are seven. Freeing Container1 below leaves six and not four, as
    // its two remaining entries are owned by the form.
    EXPECT_EQ(Form->ComponentCount(), 7);

    Form->Container1->Free(); // its entries belong to the form and stay
    EXPECT_EQ(Form->Container1, nullptr);
    // TTestHolder has no Notification of its own, so the platform has to clear this plain pointer.
    EXPECT_EQ(Form->Holder1->Container, nullptr) << "the sibling's reference";
    EXPECT_EQ(Form->ComponentCount(), 6);
}

TEST_F(ReaderTest, AnExceptionInOnCreateIsReportedAndTheFormIsStillBuilt)
{
    std::vector<std::string> Reported;
    SetExceptionHandler([&](const std::exception& E) { Reported.push_back(E.what()); });
    // Using new in place of TForm::Create leaves time to set ThrowInCreate before
    // InitFromDescription runs the OnCreate handler.
    auto* Form = new TFormReaderTest(Owner);
    Form->ThrowInCreate = true;

    Form->InitFromDescription();

    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_EQ(Reported[0], "FormCreate failed");
    EXPECT_NE(Form->Button1, nullptr);
    EXPECT_THROW(Form->InitFromDescription(), EInvalidOperation) << "a form is built once";
}

TEST_F(ReaderTest, EveryFormGetsANameOfItsOwnAmongItsOwnersComponents)
{
    auto* First = TForm::Create<TFormReaderTest>(Owner);
    auto* Second = TForm::Create<TFormReaderTest>(Owner);
    auto* Third = TForm::Create<TFormReaderTest>(Owner);

    EXPECT_EQ(First->Name(), "FormReaderTest");
    // The name is the class name without its leading T, so TFormReaderTest gives FormReaderTest.
    // Where that is already taken at the owner, _1 and then _2 is added.
    EXPECT_EQ(Second->Name(), "FormReaderTest_1");
    EXPECT_EQ(Third->Name(), "FormReaderTest_2");
    // All three forms read the same text, though their names differ by now. The reference must
    // lead to the form being read, not to First, which bears the plain name.
    EXPECT_EQ(Third->Holder1->Anything, Third) << "references to the form still find it";
    EXPECT_EQ(Owner->ComponentCount(), 3);
}

TEST_F(ReaderTest, AMissingDescriptionRaisesEResNotFoundWithTheExactMessage)
{
    // A try block and not EXPECT_THROW, because the message is compared too. FAIL() returns from
    // the test, so a call that raises nothing does not reach the check after the block.
    try {
        TForm::Create<TFormWithoutDescription>(Owner);
        FAIL() << "no exception";
    } catch (const EResNotFound& E) {
        EXPECT_STREQ(E.what(), "Form resource TFormWithoutDescription not found. For resourceless "
                               "forms CreateNew constructor must be used. See the global variable "
                               "RequireDerivedFormResource.");
    }
    // Create raised before it returned a pointer, so the caller holds nothing to free. A count
    // above 0 would mean that the form was left behind in its owner.
    EXPECT_EQ(Owner->ComponentCount(), 0) << "the half-made form is freed";
}

TEST_F(ReaderTest, WithoutRequireDerivedFormResourceAMissingDescriptionGivesAnEmptyForm)
{
    RequireDerivedFormResource = false;
    auto* Form = TForm::Create<TFormWithoutDescription>(Owner);
    EXPECT_EQ(Form->ComponentCount(), 0);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(ReaderTest, AFaultyDescriptionFreesWhatWasBuiltAndNamesTheFault)
{
    try {
        TForm::Create<TFormBroken>(Owner);
        FAIL() << "no exception";
    } catch (const EReadError& E) {
        // The message goes from the outside in: the source with the class name in capitals, the
        // property, the component's class and name, and last the cause.
        EXPECT_STREQ(E.what(),
                     "Form description TFORMBROKEN: the property \"Picture\" of TImage "
                     "\"Image1\": the picture \":/no/such/picture.png\" cannot be loaded");
    }
    EXPECT_EQ(Owner->ComponentCount(), 0);
}

// Names are ASCII identifiers: a letter or underscore, then letters, digits and underscores.
TEST_F(ReaderTest, TakesExactlyTheIdentifiersAsNames)
{
    // Name goes into the JSON text as it stands, so it is the reader that decodes the escapes. The
    // C++ literal "a\\n" is the three characters a, backslash and n, and JSON turns the last two
    // into one line feed. A quotation mark in Name would end the JSON string early.
    const auto Described = [](const std::string& Name) {
        return "{\"class\": \"TFormReaderTest\", \"components\": [{\"class\": \"TLabel\", "
               "\"name\": \"" +
               Name + "\"}]}";
    };
    // An empty message means that the name was taken. The string that Described returns lives
    // until the end of the statement, so the pointer from c_str() stays valid during the whole
    // read.
    for (const char* Name : {"a", "Z", "_", "__", "_9", "x1_y2", "ABCxyz0123456789_"})
        EXPECT_EQ(ReadError(Described(Name).c_str()), "") << Name;
    // JSON escapes: \n is a line feed, \u00e9 an e with an acute accent, \u0661 the Arabic-Indic
    // digit one, \uff41 a fullwidth a.
    for (const char* Name :
         {"", "1st", "9", "a b", " a", "a-b", "a.b", "a\\n", "\\na", "a\\n\\n", "a\\r", "a\\t",
          "\\u00e9", "caf\\u00e9", "x\\u0661", "\\uff41", "a$", "$"})
        EXPECT_NE(ReadError(Described(Name).c_str()).find("is not an identifier"),
                  std::string::npos)
            << Name;
}

struct FaultCase {
    const char* Title;
    const char* Description;
    const char* Message; // after "Form description T: "
};

// GoogleTest finds this by the argument type and uses it in its output. Without it the struct
// would be printed as raw bytes, pointer values included.
void PrintTo(const FaultCase& Case, std::ostream* Out)
{
    *Out << Case.Title;
}

// Takes the owner, the clean-up and ReadError from ReaderTest and adds just the parameter.
// TestWithParam would bring in ::testing::Test a second time as a base.
class ReaderFaultTest : public ReaderTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(ReaderFaultTest, NamesTheFault)
{
    EXPECT_EQ(ReadError(GetParam().Description),
              std::string("Form description T: ") + GetParam().Message);
}

// Wraps one component into a description of TFormReaderTest.
#define WITH_COMPONENT(C) "{\"class\": \"TFormReaderTest\", \"components\": [" C "]}"

// Where a message shows "" after a class, the component or form has no name at that point. NotJson
// ends after 10 characters, so its error is at offset 10. IntOutOfRange uses 3000000000, above the
// largest 32-bit int, 2147483647. DuplicateName pairs Other with other, since names that differ in
// case alone count as the same. ReferenceOfWrongClass passes two components through WITH_COMPONENT
// as one argument: the commas lie inside string literals and do not split it.
const FaultCase FaultCases[] = {
    {"NotJson", "{\"class\": ", "not a valid description: unterminated object at offset 10"},
    {"TopNotObject", "[]", "not a valid description: the top is not an object"},
    {"WrongFormClass", "{\"class\": \"TFormMain\"}",
     "describes the class \"TFormMain\", not TFormReaderTest"},
    {"NoFormClass", "{\"name\": \"F\"}", "describes the class \"nothing\", not TFormReaderTest"},
    {"UnknownKey", "{\"class\": \"TFormReaderTest\", \"propertes\": {}}",
     "unknown key \"propertes\" in the form (known: class, name, properties, components)"},
    {"UnknownClass", WITH_COMPONENT("{\"class\": \"TButon\", \"name\": \"Button1\"}"),
     "unknown class \"TButon\" of the component \"Button1\""},
    {"UnregisteredClass", WITH_COMPONENT("{\"class\": \"TForm\", \"name\": \"Inner\"}"),
     "unknown class \"TForm\" of the component \"Inner\""},
    {"UnknownFormProperty",
     "{\"class\": \"TFormReaderTest\", \"properties\": {\"Captoin\": \"x\"}}",
     "TFormReaderTest \"\" has no property \"Captoin\""},
    {"UnknownProperty",
     WITH_COMPONENT("{\"class\": \"TButton\", \"name\": \"Button1\", \"properties\": "
                    "{\"Picture\": \"x\"}}"),
     "TButton \"Button1\" has no property \"Picture\""},
    {"ReadOnlyProperty",
     WITH_COMPONENT("{\"class\": \"TTestHolder\", \"properties\": {\"Fixed\": \"x\"}}"),
     "the property \"Fixed\" of TTestHolder \"\" is read-only"},
    {"FractionForInt", WITH_COMPONENT("{\"class\": \"TButton\", \"properties\": {\"Left\": 12.5}}"),
     "the property \"Left\" of TButton \"\" cannot take 12.5: it takes a whole number"},
    {"StringForInt",
     WITH_COMPONENT("{\"class\": \"TButton\", \"properties\": {\"Width\": \"wide\"}}"),
     "the property \"Width\" of TButton \"\" cannot take \"wide\": it takes a whole number"},
    {"IntOutOfRange",
     WITH_COMPONENT("{\"class\": \"TButton\", \"properties\": {\"Top\": 3000000000}}"),
     "the property \"Top\" of TButton \"\" cannot take 3000000000: it takes a whole number"},
    {"NumberForBool",
     WITH_COMPONENT("{\"class\": \"TTestHolder\", \"properties\": {\"Active\": 0}}"),
     "the property \"Active\" of TTestHolder \"\" cannot take 0: it takes true or false"},
    {"UnknownEnumerator",
     "{\"class\": \"TFormReaderTest\", \"properties\": {\"BorderStyle\": \"bsDialogue\"}}",
     "the property \"BorderStyle\" of TFormReaderTest \"\" cannot take \"bsDialogue\": it takes "
     "one of bsSizeable, bsDialog"},
    {"NumberForEnum", "{\"class\": \"TFormReaderTest\", \"properties\": {\"Position\": 1}}",
     "the property \"Position\" of TFormReaderTest \"\" cannot take 1: it takes one of "
     "poDesigned, poScreenCenter"},
    {"NumberInStringList",
     WITH_COMPONENT("{\"class\": \"TListBox\", \"properties\": {\"Items\": [\"a\", 2]}}"),
     "the property \"Items\" of TListBox \"\" cannot take an array: it takes an array of strings"},
    {"StringForList",
     WITH_COMPONENT("{\"class\": \"TTestHolder\", \"properties\": {\"Values\": \"a\"}}"),
     "the property \"Values\" of TTestHolder \"\" cannot take \"a\": it takes an array"},
    {"TypeNotSettable",
     WITH_COMPONENT("{\"class\": \"TTestHolder\", \"properties\": {\"Address\": \"x\"}}"),
     "the property \"Address\" of TTestHolder \"\" is of the type QUrl, which a description "
     "cannot set"},
    {"UnknownHandler",
     WITH_COMPONENT("{\"class\": \"TButton\", \"name\": \"Button1\", \"properties\": "
                    "{\"OnClick\": \"Button1Clik\"}}"),
     "the property \"OnClick\" of TButton \"Button1\" names the handler \"Button1Clik\", but "
     "TFormReaderTest has no method Button1Clik(TObject* Sender)"},
    {"MethodThatIsNoHandler",
     WITH_COMPONENT("{\"class\": \"TButton\", \"properties\": {\"OnClick\": \"NotAHandler\"}}"),
     "the property \"OnClick\" of TButton \"\" names the handler \"NotAHandler\", but "
     "TFormReaderTest has no method NotAHandler(TObject* Sender)"},
    {"HandlerNotAString",
     WITH_COMPONENT("{\"class\": \"TButton\", \"properties\": {\"OnClick\": true}}"),
     "the property \"OnClick\" of TButton \"\" cannot take true: it takes the name of a handler "
     "of TFormReaderTest"},
    {"UnknownComponentReference",
     WITH_COMPONENT("{\"class\": \"TTestHolder\", \"name\": \"Holder1\", \"properties\": "
                    "{\"Container\": \"PopupMenu9\"}}"),
     "the property \"Container\" of TTestHolder \"Holder1\" refers to \"PopupMenu9\", which is "
     "no component of the form"},
    {"ReferenceOfWrongClass",
     WITH_COMPONENT("{\"class\": \"TTestHolder\", \"name\": \"Holder1\", \"properties\": "
                    "{\"Container\": \"Other\"}}, {\"class\": \"TLabel\", \"name\": \"Other\"}"),
     "the property \"Container\" of TTestHolder \"Holder1\" refers to \"Other\", a TLabel, where "
     "it takes a TTestContainer"},
    {"FieldOfWrongType", WITH_COMPONENT("{\"class\": \"TButton\", \"name\": \"Label1\"}"),
     "the published field \"Label1\" of TFormReaderTest is a TLabel*, but the component is a "
     "TButton"},
    {"NameOfAPropertyThatIsNoField",
     WITH_COMPONENT("{\"class\": \"TButton\", \"name\": \"Plain\"}"),
     "the component \"Plain\" has the name of a property of TFormReaderTest that is not a "
     "published field"},
    {"DuplicateName",
     WITH_COMPONENT("{\"class\": \"TLabel\", \"name\": \"Other\"}, "
                    "{\"class\": \"TLabel\", \"name\": \"other\"}"),
     "the name \"other\" is used by two components"},
    {"NameNotAnIdentifier", WITH_COMPONENT("{\"class\": \"TLabel\", \"name\": \"1st label\"}"),
     "the name \"1st label\" of a TLabel is not an identifier"},
    {"ComponentWithoutClass", WITH_COMPONENT("{\"name\": \"Lonely\"}"),
     "the component \"Lonely\" has no class"},
    {"NestedWhereItCannotBe",
     WITH_COMPONENT("{\"class\": \"TLabel\", \"name\": \"Outer\", \"components\": "
                    "[{\"class\": \"TTestEntry\", \"name\": \"Inner\"}]}"),
     "TTestEntry \"Inner\" cannot be placed in \"Outer\": TTestEntry cannot be placed inside "
     "Outer"},
    {"ControlInAContainer",
     WITH_COMPONENT("{\"class\": \"TTestContainer\", \"name\": \"Box\", \"components\": "
                    "[{\"class\": \"TButton\", \"name\": \"Inner\"}]}"),
     "TButton \"Inner\" cannot be placed in \"Box\": TButton Inner cannot be placed inside Box"},
    {"ComponentsNotAnArray", "{\"class\": \"TFormReaderTest\", \"components\": {}}",
     "\"components\" of the form is not an array"},
    {"PropertiesNotAnObject", WITH_COMPONENT("{\"class\": \"TLabel\", \"properties\": []}"),
     "\"properties\" of TLabel \"\" is not an object"},
    {"SetterRefusesTheValue",
     WITH_COMPONENT("{\"class\": \"TLabel\", \"name\": \"L\", \"properties\": {\"Height\": -1}}"),
     "the property \"Height\" of TLabel \"L\": Width and Height must not be negative"},
};

INSTANTIATE_TEST_SUITE_P(Descriptions, ReaderFaultTest, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& Info) {
                             // Forms the last part of the test name, as in
                             // Descriptions/ReaderFaultTest.NamesTheFault/NotJson. GoogleTest
                             // demands titles that are unique and made of ASCII letters, digits
                             // and underscores.
                             return std::string(Info.param.Title);
                         });

TEST(ClassRegistry, KnowsTheControlsAndRefusesClassesItCannotCreate)
{
    EXPECT_EQ(FindClass("TButton"), &TButton::staticMetaObject);
    EXPECT_EQ(FindClass("TplURLLabel"), &TplURLLabel::staticMetaObject);
    EXPECT_EQ(FindClass("TNothing"), nullptr);
    EXPECT_THROW(RegisterClass(&QObject::staticMetaObject), Exception) << "not a component";
    EXPECT_THROW(RegisterClass(&TControl::staticMetaObject), Exception) << "no constructor";
    EXPECT_NO_THROW(RegisterClass<TButton>()) << "registering twice is harmless";
    // The path is :/forms/ and the class name in capitals, which is why TFormBroken appears as
    // TFORMBROKEN in the message tested above.
    EXPECT_EQ(FormResourcePath(&TFormReaderTest::staticMetaObject), ":/forms/TFORMREADERTEST");
}

} // namespace
