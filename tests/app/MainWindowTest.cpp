// The window as the player first sees it: layout, focus and keys, help, links, start-up.

#include <QDesktopServices>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <cstdint>
#include <limits>
#include <string>

#include "FormFixture.h"
#include "app/LinkLabel.h"
#include "app/ProgramState.h"
#include "net/HTTPGet.h"
#include "platform/CommandLine.h"
#include "platform/Timer.h"
#include "support/DialogCatcher.h"
#include "support/ScopedEnv.h"

namespace {

// Compared with the dialog's whole text by both the keyboard test and the mouse test, so a change
// of the window's wording must be made here too.
const char kHelp[] =
    "If your Kickvale2.exe fails to launch, try downloading latest exe or zip from links below";

// Receives the URLs that the window asks the desktop to open.
class UrlRecorder final : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by the slot's name, so "open" must match the slot below and the class
    // needs its Q_OBJECT macro. While a recorder lives, no real browser is started for these two
    // schemes.
    UrlRecorder() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    // The handlers refer to this object; left registered, they would outlive it and later links
    // would go to a dead receiver.
    ~UrlRecorder() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

}  // namespace

class MainWindowTest : public FormFixture {
protected:
    // Key events and focus checks depend on an active window, so this waits until the window
    // system has activated it. The check is an EXPECT because an ASSERT returns without a value,
    // which a function returning a reference cannot do.
    TForm1& ShownForm(const std::vector<std::string>& arguments = {"1.0"}) {
        TForm1& window = CreateForm(arguments);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }
};

TEST_F(MainWindowTest, InitialStateIsAsLaidOut) {
    TForm1& window = CreateForm();
    EXPECT_EQ(window.windowTitle(), "Updater 1.1");
    EXPECT_EQ(window.Label1->text(), "You need to shutdown Kickvale before updating");
    EXPECT_EQ(window.Button2->text(), "Update");
    EXPECT_EQ(window.Button1->text(), "Help");
    EXPECT_TRUE(window.Button2->isEnabled());
    EXPECT_TRUE(window.Button1->isEnabled());
    // isHidden tells whether the bar itself was hidden. The form is not shown yet, so isVisible
    // would be false for all its controls and prove nothing.
    EXPECT_TRUE(window.ProgressBar1->isHidden());
    EXPECT_EQ(window.ProgressBar1->minimum(), 0);
    EXPECT_EQ(window.ProgressBar1->maximum(), 100);
    EXPECT_EQ(window.ProgressBar1->value(), 0);
    EXPECT_FALSE(window.Timer1->Enabled());
    EXPECT_FALSE(window.Timer2->Enabled());
    // The fixture passes TForm1::kTick unless a test shortens it, so this checks the program's own
    // interval of one second.
    EXPECT_EQ(window.Timer1->Interval(), 1000);
    EXPECT_EQ(window.Timer2->Interval(), 1000);
    EXPECT_FALSE(window.windowIcon().isNull());
    for (QWidget* control :
         {static_cast<QWidget*>(window.Label1), static_cast<QWidget*>(window.Button2),
          static_cast<QWidget*>(window.ProgressBar1), static_cast<QWidget*>(window.Button1)})
        EXPECT_EQ(control->font().family(), "MS Sans Serif") << control->objectName().toStdString();
}

TEST_F(MainWindowTest, ControlsKeepTheirPlacesInProportion) {
    TForm1& window = CreateForm();
    // Positions are laid out for a 13-pixel text height and scale with the real one.
    const double scale = QFontMetrics(window.font()).height() / 13.0;
    // The coordinates are those of the 13-pixel layout. With a text height of 26 the scale is 2,
    // and Label1 is expected at 64, 32. One pixel either way allows for rounding.
    const auto expectAt = [scale](QWidget* control, int x, int y) {
        EXPECT_NEAR(control->x(), x * scale, 1) << control->objectName().toStdString();
        EXPECT_NEAR(control->y(), y * scale, 1) << control->objectName().toStdString();
    };
    expectAt(window.Label1, 32, 16);
    expectAt(window.Label2, 24, 136);
    expectAt(window.Label3, 24, 152);
    expectAt(window.Button2, 24, 48);
    expectAt(window.ProgressBar1, 24, 80);
    expectAt(window.Button1, 24, 104);
    EXPECT_NEAR(window.Button2->width(), 75 * scale, 1);
    EXPECT_NEAR(window.ProgressBar1->width(), 150 * scale, 1);
    window.show();
    // Measured once the window is shown, because the frame includes the title bar and borders that
    // the window system adds.
    EXPECT_NEAR(window.frameGeometry().width(), 404 * scale, 1);
    EXPECT_NEAR(window.frameGeometry().height(), 198 * scale, 1);
    // The available geometry leaves out task bars and panels, so the window is centred in the
    // space that is left.
    const QRect desktop = window.screen()->availableGeometry();
    EXPECT_NEAR(window.frameGeometry().center().x(), desktop.center().x(), 2);
    EXPECT_NEAR(window.frameGeometry().center().y(), desktop.center().y(), 2);
}

TEST_F(MainWindowTest, LinksShowAndOpenTheServersDownloads) {
    testsupport::SetEnv("KICKVALE_UPDATE_URL", "http://127.0.0.1:9/kv/");
    TForm1& window = ShownForm();
    testsupport::UnsetEnv("KICKVALE_UPDATE_URL");
    EXPECT_EQ(window.Label2->text(), "http://127.0.0.1:9/kv/kickvale2.exe");
    EXPECT_EQ(window.Label3->text(), "http://127.0.0.1:9/kv/kickvale2.zip");
    for (TLinkLabel* link : {window.Label2, window.Label3}) {
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(link->focusPolicy(), Qt::NoFocus);
    }

    // Must exist before the clicks, which would otherwise reach the desktop's real browser. The
    // dialog catcher shows that opening a link brings up no message.
    UrlRecorder browser;
    DialogCatcher catcher;
    QTest::mouseClick(window.Label2, Qt::LeftButton);
    QTest::mouseClick(window.Label3, Qt::LeftButton);
    EXPECT_EQ(browser.opened,
              (QStringList{"http://127.0.0.1:9/kv/kickvale2.exe", "http://127.0.0.1:9/kv/kickvale2.zip"}));
    EXPECT_TRUE(catcher.dialogs().empty());
}

TEST_F(MainWindowTest, BuiltInServerAddressIsUsedWithoutOverride) {
    // An empty value counts as no override, just like an unset variable.
    for (const char* override : std::initializer_list<const char*>{"", nullptr}) {
        override ? testsupport::SetEnv("KICKVALE_UPDATE_URL", override)
                 : testsupport::UnsetEnv("KICKVALE_UPDATE_URL");
        TForm1& window = CreateForm();
        EXPECT_EQ(window.Label2->text(), KV_TEST_UPDATE_BASE_URL "kickvale2.exe");
        EXPECT_EQ(window.Label3->text(), KV_TEST_UPDATE_BASE_URL "kickvale2.zip");
        // The window must go before the next round builds another: one made while the first still
        // lives ends at once, as SecondWindowInTheSameSessionEndsAtOnce shows.
        form.reset();
    }
}

TEST_F(MainWindowTest, UpdateHasTheFocusAndTabSkipsTheProgressBar) {
    TForm1& window = ShownForm();
    EXPECT_EQ(QApplication::focusWidget(), window.Button2);
    // The bar starts hidden, and a hidden control is skipped by Tab anyway; shown, it is skipped
    // only if it takes no focus. The links take none either, so Tab goes round between the two
    // buttons.
    window.ProgressBar1->show();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Button1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Button2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.Button1);
}

TEST_F(MainWindowTest, EnterClicksTheFocusedButtonEscapeAndModifiedEnterDoNothing) {
    TForm1& window = ShownForm();
    window.Button1->setFocus();
    // The spies count over the whole test, so the totals at the end include the keys that must do
    // nothing.
    QSignalSpy helpClicks(window.Button1, &QPushButton::clicked);
    QSignalSpy updateClicks(window.Button2, &QPushButton::clicked);
    {
        DialogCatcher catcher;
        QTest::keyClick(window.Button1, Qt::Key_Escape);
        QTest::keyClick(window.Button1, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(window.Button1, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(window.Button1, Qt::Key_Return, Qt::AltModifier);
        EXPECT_EQ(helpClicks.count(), 0);
        EXPECT_TRUE(catcher.dialogs().empty());
    }
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        DialogCatcher catcher;
        // The Enter key of the number pad arrives with KeypadModifier set. It must still click,
        // although Shift, Control and Alt each prevent that.
        QTest::keyClick(window.Button1, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_EQ(catcher.dialogs().size(), 1u);
        EXPECT_EQ(catcher.dialogs()[0].text, kHelp);
    }
    EXPECT_EQ(helpClicks.count(), 2);
    // Enter went to the focused Help button alone; Update was not clicked as a default button
    // would be.
    EXPECT_EQ(updateClicks.count(), 0);
}

TEST_F(MainWindowTest, HelpShowsItsMessageInTheMessageDialog) {
    TForm1& window = ShownForm();
    DialogCatcher catcher;
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    ASSERT_EQ(catcher.dialogs().size(), 1u);
    const DialogCatcher::Seen& box = catcher.dialogs()[0];
    EXPECT_EQ(box.text, kHelp);
    // The caption comes from the program's path, so the expected text is computed from the same
    // path rather than written out.
    EXPECT_EQ(box.caption, QString::fromStdString(platform::ApplicationTitle(platform::ProgramPath())));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_TRUE(box.modal);
    EXPECT_TRUE(window.Button1->isEnabled());
}

// One start of the program: its arguments, the version file if there is one, and the version that
// CurrentVersion must then hold.
struct VersionCase {
    const char* what;
    std::vector<std::string> arguments;
    const char* versionFile;  // nullptr: no data/cver.txt
    std::string expected;
};

// Test names and failure messages show the case by its description.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.what;
}

// Joins the scratch installation of the fixture with the table of cases, so each case starts in an
// empty folder with cleared globals.
class InstalledVersionTest : public FormFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(InstalledVersionTest, ComesFromTheArgumentOrTheVersionFile) {
    const VersionCase& c = GetParam();
    // Written before the form is built, because the constructor reads the version.
    if (c.versionFile) WriteFile("data/cver.txt", c.versionFile);
    DialogCatcher catcher;
    CreateForm(c.arguments);
    EXPECT_EQ(CurrentVersion, c.expected) << c.what;
    EXPECT_TRUE(catcher.dialogs().empty()) << c.what;
    // The list must exist, though empty, whatever the source of the version; the assertion also
    // guards the dereference below.
    ASSERT_TRUE(FileList) << c.what;
    EXPECT_TRUE(FileList->empty());
}

// The file cases fix how its first line is read: only LF ends the line, and CR characters are
// dropped wherever they stand. So "2.0\r\n3.0\r\n" gives 2.0, while "2.0\r3.0\r" is a single line
// and gives 2.03.0. Blanks are kept, as versions are compared byte by byte.
INSTANTIATE_TEST_SUITE_P(
    StartUp, InstalledVersionTest,
    ::testing::Values(VersionCase{"argument, no file", {"1.5"}, nullptr, "1.5"},
                      VersionCase{"argument wins over the file", {"1.5"}, "9.9\n", "1.5"},
                      VersionCase{"argument with a blank", {"1.5 beta"}, nullptr, "1.5 beta"},
                      VersionCase{"empty pair then a version", {"", "2.0"}, nullptr, "2.0"},
                      VersionCase{"file with CR LF and more lines", {}, "2.0\r\n3.0\r\n", "2.0"},
                      VersionCase{"empty argument falls back to the file", {""}, "2.1\n", "2.1"},
                      VersionCase{"trailing blank kept", {}, "2.0 \n", "2.0 "},
                      VersionCase{"CR-only line ends", {}, "2.0\r3.0\r", "2.03.0"},
                      VersionCase{"empty file", {}, "", ""}));

TEST_F(FormFixture, VersionFileThatIsAFolderShowsAccessDeniedThenRuns) {
    // A folder under the file's name exists but cannot be read as a file, which brings about the
    // error without changing permissions.
    QDir(installation.path()).mkpath("data/cver.txt");
    DialogCatcher catcher;
    // The empty list replaces the default argument "1.0", with which the version file would not be
    // needed.
    TForm1& window = CreateForm({});
    ASSERT_EQ(catcher.dialogs().size(), 1u);
    EXPECT_EQ(catcher.dialogs()[0].text, "File access denied.");
    EXPECT_EQ(catcher.dialogs()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(CurrentVersion.empty());
    EXPECT_TRUE(FileList);
    EXPECT_FALSE(window.EndsAtOnce());
    EXPECT_TRUE(window.Button2->isEnabled());
}

TEST_F(FormFixture, SecondWindowInTheSameSessionEndsAtOnce) {
    CreateForm();
    EXPECT_FALSE(form->EndsAtOnce());
    // Built while the fixture's form is still alive, and with the same marker folder, so it finds
    // the session already taken.
    auto second = std::make_unique<TForm1>();
    EXPECT_TRUE(second->EndsAtOnce());
}

TEST_F(FormFixture, ClosingTheWindowReleasesTheFileList) {
    TForm1& window = CreateForm();
    window.show();
    // Makes the last check meaningful: the list was there before the close. The form object still
    // exists afterwards, so it is the closing that releases the list, not the destructor.
    ASSERT_TRUE(FileList);
    window.close();
    EXPECT_FALSE(FileList);
}

#include "MainWindowTest.moc"

// A bar counts in int; a file of many GiB still fills it in proportion, never past its end.
TEST_F(MainWindowTest, ProgressOfLargeFilesIsShownInProportion) {
    TForm1& window = CreateForm();
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    const struct {
        // The third total, 2147483649, is just beyond the largest int, and its half must still
        // show as 0.5. In the last row, multiplying the byte count by even a 100-step maximum
        // before dividing would overflow 64 bits.
        std::int64_t total, readed;
        double fraction;
    } cases[] = {
        {5000, 2500, 0.5},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 1.0},
        {2 * kGiB + 1, kGiB, 0.5},
        {6 * kGiB, 6 * kGiB, 1.0},
        {6 * kGiB, 2 * kGiB, 1.0 / 3},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 4, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.readed) + " of " + std::to_string(c.total));
        // The handler is called directly, so no download is needed to report such sizes.
        window.HTTPGet1Progress(window.HTTPGet1, c.total, c.readed);
        // Guards the division below.
        ASSERT_GT(window.ProgressBar1->maximum(), 0);
        EXPECT_LE(window.ProgressBar1->value(), window.ProgressBar1->maximum());
        // The tolerance is far finer than a percentage: a bar of 100 steps would show a third as
        // 0.33, off by about 0.0033, and fail. The maximum therefore has to be large as well as
        // within int.
        EXPECT_NEAR(static_cast<double>(window.ProgressBar1->value()) / window.ProgressBar1->maximum(),
                    c.fraction, 1e-6);
    }
}
