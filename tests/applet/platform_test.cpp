// The platform's tray icon, popup menu, menu entries and image list on their own.
#include "applet_test_support.h"

#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/image_list.h"
#include "platform/menus.h"
#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <memory>

namespace
{

// An owner for the components of a test, freed with them at its end.
struct Owner {
    // The root has no owner, so nothing else frees it and the destructor has to. A copied Owner
    // would free the same root twice, so tests keep it as a local and pass on only Root.
    TComponent* Root = new TComponent(nullptr);
    ~Owner() { Root->Free(); }
};

// A folder of single-colour square pictures, one file per size.
class Pictures
{
public:
    // The file name is built from the size and the colour's number, so Make(64, Qt::red) writes
    // 64-7.png. Two colours at one size get separate files, while the same pair asked for twice
    // writes the same path again.
    QString Make(int Size, Qt::GlobalColor Colour)
    {
        QImage Image(Size, Size, QImage::Format_ARGB32);
        Image.fill(Colour);
        const QString Path = Dir.filePath(QStringLiteral("%1-%2.png").arg(Size).arg(Colour));
        Image.save(Path);
        return Path;
    }
    // Only joins the name to the folder and creates nothing, which is how tests get a path with no
    // file behind it.
    QString Path(const QString& Name) const { return Dir.filePath(Name); }
    // A PNG file whose header is whole but whose pixels are cut off.
    QString MakeCorrupt(int Size)
    {
        const QString Path = Dir.filePath(QStringLiteral("corrupt-%1.png").arg(Size));
        testsupport::WriteCutOffPicture(Path, "PNG", QSize(Size, Size));
        return Path;
    }

private:
    // The folder and its files go when this object does. An image list may open a file as late as
    // GetIcon, so a Pictures object has to live until the last such call.
    QTemporaryDir Dir;
};

// Each test picture has one colour throughout, so a single pixel tells which file an icon came
// from, even after scaling. The centre is used because scaling could blend pixels at the edges.
QColor CentreColour(const TIcon& Icon)
{
    const QImage Image = Icon.Picture().toImage();
    return Image.pixelColor(Image.width() / 2, Image.height() / 2);
}

// ---- TImageList ------------------------------------------------------------------------------

struct SizeCase {
    const char* Name;
    // Used for both the width and the height of the list, and also expected as the size of every
    // icon it hands out.
    int ListSize;
    Qt::GlobalColor Expected; // the colour of the file the picture comes from
};

class ImageListSize : public ::testing::TestWithParam<SizeCase>
{
};

// The first picture has files of 16, 64 and 96 pixels. An exact size is taken as it is; otherwise
// the smallest larger file is scaled down, so 32 comes from 64; with no larger file the largest is
// scaled up, so 128 comes from 96.
TEST_P(ImageListSize, GetIconCopiesThePictureAtTheListsSize)
{
    const SizeCase& Case = GetParam();
    Owner O;
    Pictures Files;
    auto* List = new TImageList(O.Root);
    List->SetWidth(Case.ListSize);
    List->SetHeight(Case.ListSize);
    // Given out of order: the list sorts the sizes itself.
    List->SetPictures(
        {QVariantList{Files.Make(96, Qt::blue), Files.Make(16, Qt::red), Files.Make(64, Qt::green)},
         Files.Make(24, Qt::yellow)});
    // Count is of pictures, not files: the inner list of three files is one picture and the bare
    // path is the second.
    ASSERT_EQ(List->Count(), 2);

    TIcon Icon;
    int Changes = 0;
    Icon.OnChange = TNotifyEvent([&](TObject*) { ++Changes; });
    List->GetIcon(0, &Icon);

    // Checked before the second GetIcon, so the count covers a single copy: size and pixels must
    // arrive as one change, not several.
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Icon.Width(), Case.ListSize);
    EXPECT_EQ(Icon.Height(), Case.ListSize);
    EXPECT_EQ(CentreColour(Icon), QColor(Case.Expected));
    // The only file here is 24 pixels wide and no case asks for 24, so this picture is scaled in
    // every case.
    List->GetIcon(1, &Icon); // stored at one size only
    EXPECT_EQ(Icon.Width(), Case.ListSize);
    EXPECT_EQ(CentreColour(Icon), QColor(Qt::yellow));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageListSize,
                         ::testing::Values(SizeCase{"Exact", 64, Qt::green},
                                           SizeCase{"ExactSmallest", 16, Qt::red},
                                           SizeCase{"FromTheSmallestLarger", 32, Qt::green},
                                           SizeCase{"FromTheLargest", 128, Qt::blue}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ImageList, RefusesWhatItCannotLoadAndKeepsItsPictures)
{
    Owner O;
    Pictures Files;
    auto* List = new TImageList(O.Root);
    const QString Good = Files.Make(16, Qt::red);
    List->SetPictures({Good});
    const QString Missing = Files.Path("missing.png");
    const QString NotAPicture = Files.Path("text.png");
    // The file exists and has a picture's extension, so only its contents can give it away.
    QFile Text(NotAPicture);
    ASSERT_TRUE(Text.open(QIODevice::WriteOnly));
    Text.write("not a picture");
    Text.close();

    // Named is text the error must contain: the path when a file cannot be loaded, or the
    // zero-based position of the picture when its value has the wrong form.
    struct Bad {
        QVariantList Value;
        std::string Named;
    };
    // A wrong element inside a nested list is reported by the position of the outer picture: the 7
    // is second in its inner list, yet the message says Picture 0.
    const std::vector<Bad> Cases{
        {{Good, Missing}, Missing.toStdString()},
        {{QVariantList{Good, NotAPicture}}, NotAPicture.toStdString()},
        {{QVariantList{}}, "Picture 0"},
        {{Good, 42}, "Picture 1"},
        {{QVariantList{Good, 7}}, "Picture 0"},
    };
    for (const Bad& Case : Cases) {
        try {
            List->SetPictures(Case.Value);
            ADD_FAILURE() << "accepted a picture naming " << Case.Named;
        } catch (const EInvalidGraphic& E) {
            EXPECT_NE(std::string(E.what()).find(Case.Named), std::string::npos) << E.what();
        }
        // All cases run against the same list, so a refused call must leave the earlier picture in
        // place for the next case to start from the same state.
        EXPECT_EQ(List->Count(), 1);
        EXPECT_EQ(List->Pictures(), QVariantList{Good});
    }

    TIcon Icon;
    // With one picture the only valid index is 0, so these are the nearest wrong indexes on either
    // side. The icon must still be empty after both.
    EXPECT_THROW(List->GetIcon(1, &Icon), Exception);
    EXPECT_THROW(List->GetIcon(-1, &Icon), Exception);
    EXPECT_TRUE(Icon.Empty());
    // No width was set before this, so 16 is the width a new list starts with, and the refused 0
    // must not replace it.
    EXPECT_THROW(List->SetWidth(0), Exception);
    EXPECT_EQ(List->Width(), 16);
}

// A file is decoded only when its size is handed out, so a corrupt file behind a valid header
// is taken by SetPictures and reported by the first GetIcon that needs it.
TEST(ImageList, DecodesOnlyTheFileOfItsSizeAndReportsACorruptOneThere)
{
    Owner O;
    Pictures Files;
    auto* List = new TImageList(O.Root);
    const QString Corrupt = Files.MakeCorrupt(16);
    List->SetWidth(64);
    List->SetHeight(64);
    // Wrapping the inner list in a QVariant keeps it as one picture with two files. A list braced
    // directly inside another can be taken as a plain copy, which would make two pictures of it.
    ASSERT_NO_THROW(List->SetPictures(
        QVariantList{QVariant(QVariantList{Corrupt, Files.Make(64, Qt::green)})}));

    TIcon Icon;
    ASSERT_NO_THROW(List->GetIcon(0, &Icon)) << "the 16-pixel file is not needed at 64";
    EXPECT_EQ(CentreColour(Icon), QColor(Qt::green));

    // At 16 the corrupt file is the exact match. Both setters stand outside the try block, so the
    // error must come from GetIcon and not from the change of size.
    List->SetWidth(16);
    List->SetHeight(16);
    try {
        List->GetIcon(0, &Icon);
        ADD_FAILURE() << "a corrupt file was handed out";
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(std::string(E.what()),
                  "the picture \"" + Corrupt.toStdString() + "\" cannot be loaded");
    }
    EXPECT_EQ(Icon.Width(), 64) << "the icon keeps its picture";
}

TEST(ImageList, EveryCopyOfAPictureIsTheSamePixmapUntilTheSizeChanges)
{
    // The toolkit caches scaled icons by pixmap: a fresh pixmap at every state change of the tray
    // would grow that cache with every "Game Mode On" and "Game Mode Off".
    Owner O;
    Pictures Files;
    auto* List = new TImageList(O.Root);
    List->SetPictures({Files.Make(64, Qt::red), Files.Make(64, Qt::green)});
    List->SetWidth(64);
    List->SetHeight(64);

    // Picture 1 is asked for between the two requests for picture 0, so remembering only the last
    // pixmap handed out would not pass. Equal cache keys mean the icons share the same pixmap
    // data.
    TIcon First, Again, Other;
    List->GetIcon(0, &First);
    List->GetIcon(1, &Other);
    List->GetIcon(0, &Again);
    EXPECT_EQ(Again.Picture().cacheKey(), First.Picture().cacheKey());
    EXPECT_NE(Other.Picture().cacheKey(), First.Picture().cacheKey());

    // The pixmap kept for 64 must not be handed out at the new size; the 32-pixel one is scaled
    // from the same red file.
    List->SetWidth(32);
    List->SetHeight(32);
    List->GetIcon(0, &Again);
    EXPECT_EQ(Again.Width(), 32);
    EXPECT_EQ(CentreColour(Again), QColor(Qt::red));
}

// ---- TPopupMenu and TMenuItem ----------------------------------------------------------------

TEST(MenuItem, ShowsItsStateInTheToolkitEntry)
{
    Owner O;
    Pictures Files;
    auto* Menu = new TPopupMenu(O.Root);
    auto* Item = new TMenuItem(O.Root);
    Item->SetParentComponent(Menu);
    Item->SetCaption("&Go");
    Item->SetEnabled(false);
    Item->SetVisible(false);
    Item->SetBitmap(Files.Make(32, Qt::red));
    // Fetched once and used for every later check, so the setters must update this same QAction
    // rather than put another in its place.
    QAction* Action = Item->Action();
    EXPECT_EQ(Action->text(), "&Go");
    EXPECT_FALSE(Action->isSeparator());
    EXPECT_FALSE(Action->isEnabled());
    EXPECT_FALSE(Action->isVisible());
    EXPECT_FALSE(Action->icon().isNull());
    EXPECT_EQ(Action->icon().availableSizes(), QList<QSize>{QSize(32, 32)});

    Item->SetCaption("-");
    EXPECT_TRUE(Item->IsLine());
    EXPECT_TRUE(Action->isSeparator());
    Item->SetCaption("Back");
    EXPECT_FALSE(Action->isSeparator());
    EXPECT_EQ(Action->text(), "Back");

    // A failed load must leave the earlier 32-pixel picture on the entry, which is checked after
    // the catch.
    const QString Missing = Files.Path("missing.bmp");
    try {
        Item->SetBitmap(Missing);
        ADD_FAILURE() << "accepted a missing picture";
    } catch (const EInvalidGraphic& E) {
        EXPECT_NE(std::string(E.what()).find(Missing.toStdString()), std::string::npos);
    }
    EXPECT_EQ(Action->icon().availableSizes(), QList<QSize>{QSize(32, 32)});
    Item->SetBitmap("");
    EXPECT_TRUE(Action->icon().isNull());
}

TEST(MenuItem, IsPlacedOnlyInAPopupMenu)
{
    Owner O;
    auto* Item = new TMenuItem(O.Root);
    auto* Other = new TMenuItem(O.Root);
    // Another entry is refused just as a plain component is, so entries cannot be nested, and
    // neither failed call may leave a parent behind.
    EXPECT_THROW(Item->SetParentComponent(Other), Exception);
    EXPECT_THROW(Item->SetParentComponent(O.Root), Exception);
    EXPECT_EQ(Item->Parent(), nullptr);
}

TEST(PopupMenu, FreeingAnEntryTakesItOutAndFreeingTheMenuFreesItsEntries)
{
    Owner O;
    // The entries belong to a different root than the menu, which separates owning a component
    // from holding it in a menu.
    Owner EntriesOwner;
    auto* Menu = new TPopupMenu(O.Root);
    // A QPointer turns null when its object is destroyed, so the test can ask about freed entries
    // without touching them.
    std::vector<QPointer<TMenuItem>> Items;
    for (const char* Caption : {"One", "-", "Two", "Three"}) {
        auto* Item = new TMenuItem(EntriesOwner.Root);
        Item->SetCaption(Caption);
        Item->SetParentComponent(Menu);
        Items.emplace_back(Item);
    }
    ASSERT_EQ(Menu->Items().size(), 4);
    // Entry 2 is "Two", so "Three" moves from position 3 to 2. The toolkit's menu must lose the
    // matching action too, not just the component's own list.
    Items[2]->Free();
    ASSERT_EQ(Menu->Items().size(), 3);
    EXPECT_EQ(Menu->Items()[2]->Caption(), "Three");
    EXPECT_EQ(Menu->Menu()->actions().size(), 3);
    EXPECT_FALSE(Menu->Menu()->actions().contains(nullptr));

    // The entries go with their menu, though another component owns them.
    Menu->Free();
    for (const auto& Item : Items)
        EXPECT_TRUE(Item.isNull());
    // Entries freed through the menu must also leave their owner, or the owner would free them a
    // second time at the end of the test.
    EXPECT_EQ(EntriesOwner.Root->ComponentCount(), 0);
}

TEST(MenuItem, RunsOnClickOnlyWhileEnabledAndAChoiceOnlyWhileShown)
{
    Owner O;
    auto* Item = new TMenuItem(O.Root);
    int Clicks = 0;
    Item->OnClick = TNotifyEvent([&](TObject* Sender) {
        EXPECT_EQ(Sender, Item);
        ++Clicks;
    });
    // There are two ways in, the toolkit's action and a direct Click, and each must run the
    // handler exactly once, giving 2.
    Item->Action()->trigger();
    Item->Click();
    EXPECT_EQ(Clicks, 2);
    Item->SetEnabled(false);
    Item->Action()->trigger();
    Item->Click();
    EXPECT_EQ(Clicks, 2);
    // A tray host may deliver a choice of an entry that is not shown: it runs nothing.
    Item->SetEnabled(true);
    // The entry is enabled again first, so being hidden is the only thing left that can stop the
    // choice.
    Item->SetVisible(false);
    Item->Action()->trigger();
    EXPECT_EQ(Clicks, 2);
}

// Where a menu opens beside the pointer: the side with room, never over the pointer, on the
// screen. The second screen stands right of the first, as a second monitor does.
struct BesideCase {
    const char* Name;
    QPoint At;
    QRect Screen;
    // The side of the pointer on which the whole menu must lie.
    enum { Right, Left, Below, Above } Side;
};

TEST(PopupMenu, OpensBesideThePointOnTheSideWithRoom)
{
    const QSize Menu(150, 100);
    const QRect Wide(0, 0, 1024, 640);
    // Starts at x 1024, so a placement worked out as if every screen began at 0 would land outside
    // it.
    const QRect Second(1024, 0, 800, 600);
    // At x 100 there are 100 pixels to the left and 99 to the right, too few for a menu 150 wide,
    // so it has to go below or above.
    const QRect Narrow(0, 0, 200, 640);
    // The two cases at the limit fix the room needed as the menu's 150 pixels plus 3. The last
    // column is 1023: from x 870 there are 153 pixels to the right and the menu fits, from 871
    // only 152 and it goes left.
    const std::vector<BesideCase> Cases{
        {"centre", Wide.center(), Wide, BesideCase::Right},
        {"top left", Wide.topLeft(), Wide, BesideCase::Right},
        {"tray at the top right", Wide.topRight(), Wide, BesideCase::Left},
        {"tray at the bottom right", Wide.bottomRight(), Wide, BesideCase::Left},
        {"tray at the bottom left", Wide.bottomLeft(), Wide, BesideCase::Right},
        {"just room on the right", {Wide.right() - 153, 10}, Wide, BesideCase::Right},
        {"one pixel short on the right", {Wide.right() - 152, 10}, Wide, BesideCase::Left},
        {"second screen, its top right", Second.topRight(), Second, BesideCase::Left},
        {"second screen, its left edge", Second.topLeft(), Second, BesideCase::Right},
        {"no room either side, top", {100, 0}, Narrow, BesideCase::Below},
        {"no room either side, bottom", {100, 639}, Narrow, BesideCase::Above},
    };
    for (const BesideCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Beside returns only the top left corner, so the menu's size is added to get the area it
        // would cover.
        const QRect Placed(TPopupMenu::Beside(Case.At, Menu, Case.Screen), Menu);
        EXPECT_FALSE(Placed.contains(Case.At));
        EXPECT_TRUE(Case.Screen.contains(Placed))
            << Placed.x() << "," << Placed.y() << " " << Placed.width() << "x" << Placed.height();
        switch (Case.Side) {
        // QRect's right and bottom are the last pixels inside it, so these strict comparisons mean
        // the menu does not reach the pointer's own column or row.
        case BesideCase::Right:
            EXPECT_GT(Placed.left(), Case.At.x());
            break;
        case BesideCase::Left:
            EXPECT_LT(Placed.right(), Case.At.x());
            break;
        case BesideCase::Below:
            EXPECT_GT(Placed.top(), Case.At.y());
            break;
        case BesideCase::Above:
            EXPECT_LT(Placed.bottom(), Case.At.y());
            break;
        }
    }

    // Wherever the pointer is, on a screen that has room for the menu beside it.
    for (int X = 0; X < Wide.width(); X += 31)
        for (int Y = 0; Y < Wide.height(); Y += 29) {
            // The steps make X run from 0 to exactly 1023, so the last column is met too, while Y
            // ends at 638. The asserts stop the test at the first bad point instead of reporting
            // hundreds.
            const QRect Placed(TPopupMenu::Beside({X, Y}, Menu, Wide), Menu);
            ASSERT_FALSE(Placed.contains(X, Y)) << X << "," << Y;
            ASSERT_TRUE(Wide.contains(Placed)) << X << "," << Y;
        }
}

// ---- TTrayIcon -------------------------------------------------------------------------------

TEST(TrayIcon, LetsGoOfItsMenuWhenTheMenuIsFreed)
{
    Pictures Files;
    Owner O;
    auto* Tray = new TTrayIcon(O.Root);
    auto* Menu = new TPopupMenu(O.Root);
    Tray->SetPopUpMenu(Menu);
    // Without a picture Show would make no toolkit icon, and the Handle used below would be null.
    Tray->Icon()->SetPicture(QPixmap(Files.Make(64, Qt::red)));
    Tray->Show();
    Menu->Free();
    EXPECT_EQ(Tray->PopUpMenu(), nullptr);
    // A right click then shows nothing.
    Tray->Handle()->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(TrayIcon, ShowsItsCurrentPictureAndHintAndKeepsOutWithoutShowIcon)
{
    Owner O;
    Pictures Files;
    auto* Tray = new TTrayIcon(O.Root);

    // Without a picture the icon waits for one before it enters the tray.
    EXPECT_TRUE(Tray->Show());
    EXPECT_EQ(Tray->Handle(), nullptr);
    // Setting the picture completes the earlier Show, with no second call.
    Tray->Icon()->SetPicture(QPixmap(Files.Make(64, Qt::red)));
    // The same handle is used to the end of the test, so changing the picture or hint, hiding and
    // showing must all act on this one object.
    QSystemTrayIcon* Handle = Tray->Handle();
    ASSERT_NE(Handle, nullptr);
    EXPECT_TRUE(Handle->isVisible());

    // Replaced while shown.
    const QString Blue = Files.Make(64, Qt::blue);
    Tray->Icon()->SetPicture(QPixmap(Blue));
    EXPECT_EQ(Handle->icon().pixmap(64, 64).toImage().pixelColor(32, 32), QColor(Qt::blue));
    Tray->SetHint("First");
    Tray->SetHint("Second");
    EXPECT_EQ(Handle->toolTip(), "Second");

    EXPECT_TRUE(Tray->Hide());
    EXPECT_FALSE(Tray->Visible());
    EXPECT_FALSE(Handle->isVisible());

    // With ShowIcon off, Show reports false and the handle stays hidden. Turning it on again
    // brings the icon back without another Show, although the calls before were a Hide and a
    // refused Show.
    Tray->SetShowIcon(false);
    EXPECT_FALSE(Tray->Show());
    EXPECT_FALSE(Handle->isVisible());
    Tray->SetShowIcon(true);
    EXPECT_TRUE(Tray->Visible());
    EXPECT_TRUE(Handle->isVisible());
}

} // namespace
