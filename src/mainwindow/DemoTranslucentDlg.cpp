/*
 * Lays out the main window's skinned widgets, registers the window and its progress bar in
 * g_downloadSession so the runs can reach them, and turns clicks and keys into commands. Worker
 * threads call the IDownloadWindow operations. Text, enabling and showing go through the widgets'
 * own thread hops, while message boxes, folder choices and hiding go through OnUiThread and block
 * the caller until done. The constructor installs an application-wide event filter that sends
 * every event through PreTranslateMessage; the destructor removes it and clears the session's
 * pointers. m_config, filled by CreateCompanionDialog, feeds InitDownloadFolder and the two
 * web-address buttons.
 */
#include "mainwindow/DemoTranslucentDlg.h"

#include <exception>
#include <memory>
#include <iterator>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include "layeredui/LoadPngImage.h"
#include "mainwindow/StartFaces.h"
#include "run/Commands.h"
#include "run/DownloadFolderChoice.h"
#include "run/DownloadSession.h"
#include "run/Messages.h"
#include "webpanel/ChildDlg.h"
#include "webpanel/WebEngineSetup.h"

// Also the caption Message falls back to when it is given an empty one.
const char* const CDemoTranslucentDlg::DefaultCaption = "Zorvath下载器";
const char* const CDemoTranslucentDlg::WindowTitle = "Zorvath下载器";

namespace {

const QColor White = QColor::fromRgba(0xFFFFFFFF);
const QColor Black = QColor::fromRgba(0xFF000000);

// One row of the window's layout: pictures, place and size.
struct ButtonLayout {
    StateImageIds images;
    QRect rect;
};

// Pictures first, then the rectangle, which is in the dialog's client coordinates since every
// widget's parent is the dialog.
void PlaceButton(CTranslucentButton& button, const ButtonLayout& layout)
{
    button.LoadStateImages(layout.images);
    button.setGeometry(layout.rect);
}

// The names are UTF-8 text; converting them here keeps non-ASCII characters intact in the
// accessible name.
void Name(CTranslucentWnd& widget, const char* utf8Name)
{
    widget.SetName(QString::fromUtf8(utf8Name));
}

// Shared by the three buttons that carry text: status, folder and version.
void SetTextLook(CTranslucentButton& button, QColor color)
{
    button.SetTextFont(12);
    button.SetTextColor(color);
}

} // namespace

CDemoTranslucentDlg::CDemoTranslucentDlg()
    : CTranslucentDialog(151)
{
    // Installed on the application rather than the window, so key presses reach
    // PreTranslateMessage before any widget gets them; those of other windows are then passed on.
    qApp->installEventFilter(&m_filter);
}

CDemoTranslucentDlg::~CDemoTranslucentDlg()
{
    // Removed before m_filter itself is destroyed, so the application never calls into a dead
    // filter.
    qApp->removeEventFilter(&m_filter);
    // Clears the session's pointer only while it still points here: compare_exchange_strong leaves
    // untouched a pointer that has since been replaced. The same holds for the progress bar link
    // below.
    IDownloadWindow* self = this;
    g_downloadSession.mainWindow.compare_exchange_strong(self, nullptr);
    IProgressBar* bar = &m_progressLink;
    g_downloadSession.progressBar.compare_exchange_strong(bar, nullptr);
}

QWidget* CDemoTranslucentDlg::CreateCompanionDialog()
{
    // Read before the panel check, so the configuration is there even when no panel can be made.
    m_config = ReadLocalConfig();
    if (!WebPanelAvailable()) {
        return nullptr;
    }
    // A panel that throws while being built counts as no panel, and the window then runs without
    // it.
    try {
        return new CChildDlg(this, m_config.m_strAd);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Numbered steps in the order the window comes up, kept in one function so
// that the order (widgets, folder, session, first check) reads at a glance.
void CDemoTranslucentDlg::InitWidgets()
{
    // 1. The widgets, in drawing order.
    PlaceButton(m_btnMinimize, {{152, 0, 152, 152, 0}, {676, 100, 17, 16}});
    Name(m_btnMinimize, kMinimizeName);
    AddWidget(&m_btnMinimize);

    PlaceButton(m_btnClose, {{131, 0, 131, 131, 0}, {703, 100, 16, 16}});
    Name(m_btnClose, kCloseName);
    AddWidget(&m_btnClose);

    // The progress bar's three picture slots, 0 to 2, each emptied and then given its picture.
    const unsigned progressImages[] = {138, 139, 213};
    for (int slot = 0; slot < 3; ++slot) {
        m_progress.FreeImage(slot);
        m_progress.SetImage(slot, LoadPngImage(progressImages[slot]));
    }
    m_progress.setGeometry(163, 461, 371, 20);
    Name(m_progress, kProgressName);
    AddWidget(&m_progress);

    PlaceButton(m_btnStatus, {{144, 0, 144, 144, 0}, {404, 495, 228, 16}});
    SetTextLook(m_btnStatus, White);
    m_btnStatus.SetText(QString());
    // Status and version only display text: they are disabled and absent from FocusNextButton's
    // order.
    m_btnStatus.EnableWidget(false);
    m_btnStatus.SetReadAsText(true);
    AddWidget(&m_btnStatus);

    PlaceButton(m_btnFolder, {{155, 0, 155, 155, 0}, {255, 412, 243, 28}});
    SetTextLook(m_btnFolder, Black);
    m_btnFolder.SetTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_btnFolder.SetPathShortening(true);
    m_btnFolder.SetText(QString::fromUtf8(kNoFolderPrompt));
    Name(m_btnFolder, kFolderLabel);
    AddWidget(&m_btnFolder);

    PlaceButton(m_btnBrowse, {{145, 0, 210, 210, 0}, {501, 416, 45, 20}});
    // Browse starts disabled; step 7 also hides it.
    m_btnBrowse.EnableWidget(false);
    Name(m_btnBrowse, kBrowseName);
    AddWidget(&m_btnBrowse);

    PlaceButton(m_btnStart, {kStartFace, {558, 432, 145, 53}});
    Name(m_btnStart, kStartName);
    // Disabled here already, so it never shows as clickable before step 6.
    m_btnStart.EnableWidget(false);
    AddWidget(&m_btnStart);

    PlaceButton(m_btnHomepage, {{202, 0, 203, 203, 0}, {368, 327, 145, 53}});
    Name(m_btnHomepage, kHomepageName);
    AddWidget(&m_btnHomepage);

    PlaceButton(m_btnRegister, {{214, 0, 215, 215, 0}, {554, 327, 145, 53}});
    Name(m_btnRegister, kRegisterName);
    AddWidget(&m_btnRegister);

    PlaceButton(m_btnVersion, {{171, 0, 171, 171, 0}, {153, 495, 191, 16}});
    SetTextLook(m_btnVersion, White);
    m_btnVersion.SetText(QString::fromUtf8(kVersionLabel));
    m_btnVersion.EnableWidget(false);
    m_btnVersion.SetReadAsText(true);
    AddWidget(&m_btnVersion);


    // 2., 3. Icon and title: they show in the task bar only.
    setWindowIcon(LoadIconResource(194));
    setWindowTitle(QString::fromUtf8(WindowTitle));

    // 4. From here on the runs can reach the window.
    g_downloadSession.progressBar = &m_progressLink;
    g_downloadSession.mainWindow = this;

    // 5. The download folder: remembered, or the default rule.
    const RunEnvironment& environment = g_downloadSession.environment;
    InitDownloadFolder(g_downloadSession, environment.FolderStore(), environment.Drives(), m_config, this);

    // 6., 7. Checking look until the first run is done.
    m_btnStart.EnableWidget(false);
    // Loads the checking pictures and renames the button to match, so screen readers and the
    // picture agree.
    SetFace(StartFace::Checking);
    m_btnBrowse.ShowWidget(false);

    // 8. The first check run; its handle is not kept.
    StartCheckRun(g_downloadSession, false);
}

// Finds the focused button, then tries the following ones, wrapping round, for up to count steps.
// The last step lands on the focused button itself, so it keeps the focus when nothing else is
// clickable. With no focused button, forward starts at the first entry and backward at the last.
// Example: focus on close (1), forward, homepage disabled: step 1 gives (1+1+7)%7 = 2, which is
// skipped; step 2 gives 3, so register gets the focus. Backward from minimize (0): (0-1+7)%7 = 6,
// start.
void CDemoTranslucentDlg::FocusNextButton(bool forward)
{
    // As they stand on the window: top right, the web address buttons, the
    // folder row, start. Only what can be clicked now takes part.
    CTranslucentButton* const order[] = {&m_btnMinimize, &m_btnClose,  &m_btnHomepage, &m_btnRegister,
                                         &m_btnFolder,   &m_btnBrowse, &m_btnStart};
    const int count = int(std::size(order));
    int current = -1;
    for (int i = 0; i < count; ++i) {
        if (order[i]->hasFocus()) {
            current = i;
        }
    }
    for (int step = 1; step <= count; ++step) {
        int i = current < 0 ? (forward ? step - 1 : count - step)
                            : (current + (forward ? step : -step) + count) % count;
        CTranslucentButton* button = order[i];
        // Zero width leaves out a button that has no size on the window, even when it counts as
        // enabled and visible.
        if (button->isEnabled() && button->IsWidgetVisible() && button->width() > 0) {
            button->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

// Status, version and progress are here too, so the run can set their text or visibility. An
// unknown id gives nullptr, and the callers below then do nothing.
CTranslucentWnd* CDemoTranslucentDlg::Widget(int control)
{
    switch (control) {
    case IDC_START: return &m_btnStart;
    case IDC_MINIMIZE: return &m_btnMinimize;
    case IDC_CLOSE: return &m_btnClose;
    case IDC_BROWSE: return &m_btnBrowse;
    case IDC_FOLDER: return &m_btnFolder;
    case IDC_PROGRESS: return &m_progress;
    case IDC_STATUS: return &m_btnStatus;
    case IDC_HOMEPAGE: return &m_btnHomepage;
    case IDC_VERSION: return &m_btnVersion;
    case IDC_REGISTER: return &m_btnRegister;
    default: return nullptr;
    }
}

// On the user-interface thread fn runs at once, because a blocking queued call to one's own thread
// would wait for itself forever. Elsewhere the caller waits until fn has run there. A result comes
// back through a default-constructed local captured by reference, which stays valid because the
// caller blocks.
template <class Fn>
auto CDemoTranslucentDlg::OnUiThread(Fn&& fn) -> decltype(fn())
{
    if (QThread::currentThread() == thread()) {
        return fn();
    }
    using Result = decltype(fn());
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            this, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Returns the member itself, with no thread hop.
const LocalConfig& CDemoTranslucentDlg::Config() const
{
    return m_config;
}

// No hop here: the widget's SetText, EnableWidget and ShowWidget handle any thread themselves.
void CDemoTranslucentDlg::SetText(int control, const std::string& utf8Text)
{
    if (CTranslucentWnd* widget = Widget(control)) {
        // fromStdString reads the bytes as UTF-8.
        widget->SetText(QString::fromStdString(utf8Text));
    }
}

void CDemoTranslucentDlg::Enable(int control, bool enabled)
{
    if (CTranslucentWnd* widget = Widget(control)) {
        widget->EnableWidget(enabled);
    }
}

void CDemoTranslucentDlg::Show(int control, bool shown)
{
    if (CTranslucentWnd* widget = Widget(control)) {
        widget->ShowWidget(shown);
    }
}

void CDemoTranslucentDlg::SetFace(StartFace face)
{
    m_btnStart.LoadStateImages(FaceImages(face));
    Name(m_btnStart, FaceName(face));
}

// Waits until both are hidden: first the page panel, when there is one, then the window.
void CDemoTranslucentDlg::HideMainWindow()
{
    OnUiThread([this] {
        if (QWidget* panel = Companion()) {
            panel->hide();
        }
        hide();
    });
}

// Blocks the calling thread until the user answers. A box owned by the main window is parented to
// it; otherwise it has no parent. Any result other than Ok maps to Cancel. The box is a window of
// its own, so PreTranslateMessage leaves its keys alone.
MessageAnswer CDemoTranslucentDlg::Message(MessageOwner owner, const std::string& utf8Text,
                                           MessageButtons buttons, const std::string& caption)
{
    return OnUiThread([&] {
        QMessageBox box(owner == MessageOwner::MainWindow ? this : nullptr);
        box.setWindowTitle(QString::fromStdString(caption.empty() ? std::string(DefaultCaption) : caption));
        box.setText(QString::fromStdString(utf8Text));
        box.setIcon(QMessageBox::NoIcon);
        if (buttons == MessageButtons::OkCancel) {
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    });
}

// Opens at the current download folder. A cancelled dialog returns an empty string, which becomes
// nullopt; a chosen folder comes back as an absolute path in UTF-8.
std::optional<std::string> CDemoTranslucentDlg::ChooseFolder(const std::string& utf8Title)
{
    return OnUiThread([&]() -> std::optional<std::string> {
        QString start = QString::fromStdString(g_downloadSession.DownloadFolder());
        QString chosen = QFileDialog::getExistingDirectory(this, QString::fromStdString(utf8Title), start,
                                                           QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        return QDir(chosen).absolutePath().toStdString();
    });
}

void CDemoTranslucentDlg::RunStartCommand()
{
    // Queued even from this thread: the command runs after whatever the
    // user-interface thread is doing now, never beside another command.
    QMetaObject::invokeMethod(this, [this] { OnStartButton(); }, Qt::QueuedConnection);
}

// Status, version and progress have no command; their ids and unknown ones fall to default and do
// nothing.
void CDemoTranslucentDlg::OnCommand(int controlId)
{
    switch (controlId) {
    case IDC_START: OnStartButton(); break;
    case IDC_MINIMIZE: OnMinimizeButton(); break;
    case IDC_CLOSE: OnCloseButton(); break;
    case IDC_BROWSE: OnBrowseButton(); break;
    case IDC_FOLDER: OnFolderButton(); break;
    case IDC_HOMEPAGE: OnHomepageButton(); break;
    case IDC_REGISTER: OnRegisterButton(); break;
    default: break;
    }
}

// The global-scope qualifier reaches the free function of the same name; unqualified, the call
// would find this member and recurse. The close and browse commands below do the same.
void CDemoTranslucentDlg::OnStartButton()
{
    ::OnStartButton(g_downloadSession);
}

void CDemoTranslucentDlg::OnMinimizeButton()
{
    showMinimized();
}

void CDemoTranslucentDlg::OnCloseButton()
{
    ::OnCloseButton(g_downloadSession);
}

void CDemoTranslucentDlg::OnBrowseButton()
{
    ::OnBrowseButton(g_downloadSession);
}

void CDemoTranslucentDlg::OnFolderButton()
{
    // An empty folder opens nothing; otherwise the system's file manager shows it.
    std::string folder = g_downloadSession.DownloadFolder();
    if (!folder.empty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    }
}

void CDemoTranslucentDlg::OnHomepageButton()
{
    // fromUserInput also accepts an address without a scheme; the register button works the same
    // way.
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(m_config.m_strGuanwang)));
}

void CDemoTranslucentDlg::OnRegisterButton()
{
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(m_config.m_strZhuce)));
}

bool CDemoTranslucentDlg::PreTranslateMessage(QObject* receiver, QEvent* event)
{
    // Only key presses are handled; every other event is passed on unchanged.
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(receiver);
    // Keys in other windows, such as message boxes and folder dialogs, are left to them.
    if (widget == nullptr || widget->window() != this) {
        return false;
    }
    // The page panel takes its own keys and swallows what it must.
    if (QWidget* panel = Companion(); panel != nullptr && (widget == panel || panel->isAncestorOf(widget))) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter presses the button the keyboard moved to and ends nothing
        // anywhere else.
        auto* button = qobject_cast<CTranslucentButton*>(widget);
        // Consumed unless the receiver is one of these buttons showing its focus ring; then the
        // key goes on to the button.
        return button == nullptr || !button->ShowsFocusRing();
    }
    case Qt::Key_Escape:
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Ctrl+Tab and Alt+Tab go on unchanged.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
            return false;
        }
        // Qt delivers Shift+Tab as Key_Backtab, so both that key and a Tab with Shift move
        // backward.
        FocusNextButton(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    case Qt::Key_F4:
        if (key->modifiers() & Qt::AltModifier) {
            // Alt+F4 goes through the close command rather than closing the window directly.
            OnCloseButton();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CDemoTranslucentDlg::closeEvent(QCloseEvent* event)
{
    // Spontaneous means the request came from the window system: the window stays open and the
    // close command decides. A close from this program's own code goes to the base class.
    if (event->spontaneous()) {
        event->ignore();
        OnCloseButton();
        return;
    }
    CTranslucentDialog::closeEvent(event);
}
