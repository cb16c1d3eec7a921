// What a screen reader finds in the window: every control named and described, so that the two
// buttons, the progress bar and the two links can be told apart.

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>

#include "FormFixture.h"
#include "app/LinkLabel.h"
#include "support/ScopedEnv.h"

namespace {

struct TAccessibleControl {
    QWidget* control;
    QAccessible::Role role;
    QString name;
    QString description;
};

// An interface that is missing yields a marker string instead of a null dereference, so the
// comparison in the calling test fails with a readable value.
QString Text(QWidget* control, QAccessible::Text which) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(which) : QStringLiteral("<no accessible interface>");
}

}  // namespace

class AccessibilityTest : public FormFixture {
protected:
    // The link descriptions hold the address that Window() sets, so this table fits only a form
    // made there. Label1 is left out because its name changes with the status; it has a test of
    // its own.
    std::vector<TAccessibleControl> Controls(TForm1& window) const {
        return {
            {window.Button2, QAccessible::Button, "Update",
             "Brings the installation up to date from the update server"},
            {window.Button1, QAccessible::Button, "Help", "What to do when the game fails to start"},
            {window.ProgressBar1, QAccessible::ProgressBar, "Download progress",
             "How much of the file being fetched has arrived"},
            {window.Label2, QAccessible::StaticText, "Game executable link",
             "Opens http://127.0.0.1:9/kv/kickvale2.exe in the web browser"},
            {window.Label3, QAccessible::StaticText, "Full game archive link",
             "Opens http://127.0.0.1:9/kv/kickvale2.zip in the web browser"},
        };
    }
    // The variable is set only while the form is built: the window must take the server address in
    // its constructor, and the override is gone before any check can end the test early.
    TForm1& Window() {
        testsupport::SetEnv("KICKVALE_UPDATE_URL", "http://127.0.0.1:9/kv/");
        TForm1& window = CreateForm();
        testsupport::UnsetEnv("KICKVALE_UPDATE_URL");
        return window;
    }
};

TEST_F(AccessibilityTest, ControlsCarryTheirNamesAndDescriptions) {
    TForm1& window = Window();
    for (const TAccessibleControl& c : Controls(window)) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.control);
        // Stops the test here, since the lines below dereference the interface.
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
        EXPECT_EQ(accessible->text(QAccessible::Description), c.description);
    }
}

TEST_F(AccessibilityTest, TheWindowsChildrenHaveDistinctNames) {
    TForm1& window = Window();
    window.ProgressBar1->show();  // hidden until a download starts; a screen reader skips it then
    window.show();
    QAccessibleInterface* accessibleWindow = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(accessibleWindow, nullptr);
    QSet<QString> names;
    // Each name is looked up before it is inserted, so a child is compared only with those before
    // it and never with itself. A child without a name fails too, whether or not the table lists
    // it.
    for (int i = 0; i < accessibleWindow->childCount(); ++i) {
        const QString name = accessibleWindow->child(i)->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << "child " << i;
        EXPECT_FALSE(names.contains(name)) << "two controls are called " << name.toStdString();
        names.insert(name);
    }
    // The loop above accepts whatever children it finds; this one makes sure that the five
    // expected controls are among them.
    for (const TAccessibleControl& c : Controls(window))
        EXPECT_TRUE(names.contains(c.name)) << c.name.toStdString() << " is not reachable from the window";
}

TEST_F(AccessibilityTest, StatusIsReadAsItsCurrentText) {
    TForm1& window = Window();
    // A fixed name would hide the status from a screen reader; the text is what it must say.
    EXPECT_EQ(Text(window.Label1, QAccessible::Name), window.Label1->text());
    // Changed after the form was built, so a name copied once at construction would fail the next
    // check. The description stays the same while the text changes.
    window.Label1->setText("Update completed");
    EXPECT_EQ(Text(window.Label1, QAccessible::Name), "Update completed");
    EXPECT_EQ(Text(window.Label1, QAccessible::Description), "Where the update stands");
}
