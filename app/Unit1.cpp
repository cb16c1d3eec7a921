/*
 * Builds the updater's window and ties it to the update sequence. The constructor creates the
 * widgets, fits them to the font, connects the handlers and last runs FormCreate, which claims the
 * single-instance marker, reads the installed version and creates the sequence. The sequence gets
 * the window as its front end and calls back through that interface to change what is shown.
 * FileList borrows the sequence's list until FormClose clears it, and sequence_ stays null when
 * another updater is running, so code that uses it has to test it.
 */
#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>

#include "app/AcceleratorText.h"
#include "app/LinkLabel.h"
#include "app/ProgramState.h"
#include "app/UpdateBaseURL.h"
#include "app/UpdatePublicKey.h"
#include "net/HTTPGet.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/IoError.h"
#include "platform/ShellOpen.h"
#include "platform/SingleInstance.h"
#include "platform/Timer.h"
#include "sequence/InstalledVersion.h"
#include "sequence/UpdateSequence.h"
#include "ui_Unit1.h"

namespace {

constexpr char kHelpText[] =
    "If your Kickvale2.exe fails to launch, try downloading latest exe or zip from links below";
constexpr QSize kOuterSize(404, 198);
constexpr int kDesignTextHeight = 13;  // the layout's coordinates assume this text height

QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    // In pixels, not points, so the size does not vary with the screen's dots per inch.
    font.setPixelSize(11);
    return font;
}

// The window's size with the window manager's frame, in proportion to the real text height.
QSize OuterSize() {
    // Multiplied before dividing, to keep the fraction until the end: a text height of 16 gives
    // 497 by 244, and 13 gives the design size itself.
    return kOuterSize * QFontMetrics(FormFont()).height() / kDesignTextHeight;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/kickvale-updater-%1.png").arg(size));
    return icon;
}

// Queued because this can be called before the event loop runs, when a direct quit() would do
// nothing; the request waits until the loop starts.
void QueueQuitRequest() {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace

TForm1::TForm1(QWidget* parent, std::chrono::milliseconds tick,
               std::vector<std::chrono::milliseconds> retryWaits, std::int64_t maxBytesPerSecond)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TForm1>()),
      updateBaseURL_(UpdateBaseURL()),
      updatePublicKey_(UpdatePublicKey()),
      retryWaits_(std::move(retryWaits)),
      maxBytesPerSecond_(maxBytesPerSecond),
      centring_(*this, OuterSize()) {
    // Made here rather than in the initialiser list: adding a child sends this window an event,
    // which must find every member initialised.
    Timer1 = new platform::TTimer(this, static_cast<int>(tick.count()));
    Timer2 = new platform::TTimer(this, static_cast<int>(tick.count()));
    HTTPGet1 = new THTTPGet(this);
    ui_->setupUi(this);
    // These pointers are shortcuts to widgets that setupUi has just made, so they are null before
    // it runs. The window owns the widgets as their parent; do not delete them through these.
    Label1 = ui_->Label1;
    Label2 = ui_->Label2;
    Label3 = ui_->Label3;
    Button2 = ui_->Button2;
    ProgressBar1 = ui_->ProgressBar1;
    Button1 = ui_->Button1;

    setWindowIcon(ProgramIcon());
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    ProgressBar1->hide();
    // The link texts are set before ApplyFonts, which sizes the labels to their text.
    Label2->setText(QString::fromStdString(ExecutableLink()));
    Label3->setText(QString::fromStdString(ArchiveLink()));
    // A screen reader says the link's name; the address, shown as its text, goes in the description.
    for (QLabel* link : {static_cast<QLabel*>(Label2), static_cast<QLabel*>(Label3)})
        link->setAccessibleDescription(QStringLiteral("Opens %1 in the web browser").arg(link->text()));
    ApplyFonts();
    SetupDownloadComponent();
    ConnectHandlers();
    // Last, because it hands this window to the sequence and may show a dialog: widgets, fonts and
    // handlers must be ready by then.
    FormCreate(this);
}

// Defined here, where Ui::TForm1 and TUpdateSequence are complete types; the header only declares
// them, and unique_ptr needs the full type to delete its object.
TForm1::~TForm1() = default;

void TForm1::ApplyFonts() {
    const QFont font = FormFont();
    setFont(font);
    QFont linkFont = font;
    linkFont.setUnderline(true);
    Label2->setFont(linkFont);
    Label3->setFont(linkFont);

    // Fonts fall back to what the system has; keep the layout in proportion to the real text height.
    const int textHeight = QFontMetrics(font).height();
    if (textHeight != kDesignTextHeight) {
        // Integer arithmetic that drops the fraction: at a text height of 16, a coordinate of 100
        // becomes 100 * 16 / 13 = 123.
        const auto scaled = [textHeight](int v) { return v * textHeight / kDesignTextHeight; };
        // Direct children only, since their coordinates are the ones relative to this window.
        for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect r = control->geometry();
            control->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
        }
        resize(scaled(width()), scaled(height()));
    }
    // After the scaling, which would otherwise overwrite the fitted sizes.
    for (QLabel* label : {Label1, static_cast<QLabel*>(Label2), static_cast<QLabel*>(Label3)})
        label->adjustSize();
}

void TForm1::SetupDownloadComponent() {
    HTTPGet1->AcceptTypes = "*/*";
    HTTPGet1->Agent = "Mendrix HTTPGet";
    HTTPGet1->BinaryData = true;
    HTTPGet1->UseCache = false;
    HTTPGet1->WaitThread = false;
    HTTPGet1->OnProgress = [this](QObject* s, std::int64_t total, std::int64_t readed) {
        HTTPGet1Progress(s, total, readed);
    };
    HTTPGet1->OnDoneFile = [this](QObject* s, const std::string& name, std::int64_t size) {
        HTTPGet1DoneFile(s, name, size);
    };
    HTTPGet1->OnDoneString = [this](QObject* s, const std::string& result) { HTTPGet1DoneString(s, result); };
    HTTPGet1->OnError = [this](QObject* s) { HTTPGet1Error(s); };
    HTTPGet1->OnRetry = [this](QObject* s, const net::TRetryNotice& notice) { HTTPGet1Retry(s, notice); };
}

void TForm1::ConnectHandlers() {
    // Makes a slot from a member handler: the call runs inside RunGuarded, and the window passes
    // itself as Sender.
    const auto guarded = [this](void (TForm1::*handler)(QObject*)) {
        return [this, handler] { platform::RunGuarded([this, handler] { (this->*handler)(this); }); };
    };
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Label2, &TLinkLabel::clicked, this, guarded(&TForm1::Label2Click));
    connect(Label3, &TLinkLabel::clicked, this, guarded(&TForm1::Label3Click));
    Timer1->OnTimer = [this](QObject* s) { Timer1Timer(s); };
    Timer2->OnTimer = [this](QObject* s) { Timer2Timer(s); };
}

void TForm1::FormCreate(QObject*) {
    // Comes before anything else, so that a second updater neither reads the version nor creates a
    // sequence.
    if (platform::ClaimSingleInstance(kUpdaterInstanceMarker) == platform::InstanceClaim::AnotherRunning) {
        endsAtOnce_ = true;
        return;
    }
    // Must precede the settings, which copy CurrentVersion. Start-up goes on even when no version
    // was found, as the quit is only queued.
    ReadInstalledVersion();
    TUpdateSettings settings;
    settings.BaseURL = updateBaseURL_;
    settings.MirrorURLs = UpdateMirrorURLs();
    settings.PublicKey = updatePublicKey_;
    settings.InstalledVersion = CurrentVersion;
    settings.ProgramName = "kickvale-updater";
    settings.RetryWaits = retryWaits_;
    settings.MaxBytesPerSecond = maxBytesPerSecond_;
    // TUpdateFrontEnd is a private base, so the conversion is allowed in this member but not
    // inside make_unique; the reference makes it here.
    TUpdateFrontEnd& frontEnd = *this;
    sequence_ = std::make_unique<TUpdateSequence>(std::move(settings), frontEnd);
    // A pointer into sequence_, valid only while that object lives.
    FileList = &sequence_->Files();
}

void TForm1::ReadInstalledVersion() {
    try {
        const std::optional<std::string> installed = InstalledVersion(platform::Arguments());
        if (!installed) {
            QueueQuitRequest();  // no installed version: nothing to update against
            return;
        }
        // Reached only with a version in hand; on the other paths CurrentVersion keeps its former
        // value.
        CurrentVersion = *installed;
    } catch (const platform::EInOutError& failure) {
        platform::ShowDefaultError(failure.what());
    }
}

void TForm1::FormClose(QObject*) {
    // Only the pointer is cleared and the sequence closed. The object itself lives until the
    // window is destroyed, so a late timer or download event still finds it.
    FileList = nullptr;
    if (sequence_) sequence_->Close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose(this);
    event->accept();
}

void TForm1::Button1Click(QObject*) {
    platform::ShowMessageDialog(kHelpText);
}

std::string TForm1::ExecutableLink() const {
    // Plain joining is enough because AsFolder has ended any non-empty base address with a slash.
    return updateBaseURL_ + kExecutableName;
}

std::string TForm1::ArchiveLink() const {
    return updateBaseURL_ + kGameArchiveName;
}

void TForm1::Label2Click(QObject*) {
    platform::OpenInBrowser(ExecutableLink());
}

void TForm1::Label3Click(QObject*) {
    platform::OpenInBrowser(ArchiveLink());
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Plain widgets have no default button: Enter clicks whichever button has the focus.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad modifier is left out on purpose of the test: the keypad's Enter carries it and
    // must still count as unmodified.
    const bool modified = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (enter && !modified) {
        // With no focus, or with another kind of widget focused, the cast gives null and the key
        // takes its usual course.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; skipping them leaves the window where the user put it.
    if (!event->spontaneous()) centring_.Shown();
}

// A status text can hold an ampersand (a file's name does), which marks an accelerator as in any
// label's text; plain text otherwise, so that what is set is what text() gives back.
void TForm1::SetStatus(const std::string& text) {
    const QString status = QString::fromStdString(text);
    const bool marked = status.contains(QLatin1Char('&'));
    Label1->setTextFormat(marked ? Qt::RichText : Qt::PlainText);
    Label1->setText(marked ? AcceleratorMarkup(status) : status);
    // Refits the label to the new text, or a longer status would be cut off at the old width.
    Label1->adjustSize();
}
